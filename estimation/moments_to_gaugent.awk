# Turns a result file of the moment tools (one line per time point:
# time TAB m0 TAB m1 ... TAB) into Gaugent input lines "x a b m0 m1 ...".
#
# The reward accumulated up to t lies in [rmin*t, rmax*t] (rmin, rmax: the
# smallest and largest reward rate); x runs over the given fractions of that
# interval. The moments are divided by m0, so that every line starts with
# m0 = 1 as Gaugent requires (conditional moments when m0 < 1). At most 17
# moments are passed on; lines with m0 = 0 are skipped.
#
#   awk -v rmin=0 -v rmax=1 -v fractions=0.25,0.5,0.75 \
#       -f moments_to_gaugent.awk result.txt > gaugent_input.txt
BEGIN {
  FS = "\t"
  if (fractions == "") fractions = "0.5"
  nf = split(fractions, f, ",")
}
{
  n = 0
  for (i = 1; i <= NF; i++) if ($i != "") v[++n] = $i
  if (n < 2 || v[2] + 0 == 0) next
  t = v[1] + 0; a = rmin * t; b = rmax * t
  for (j = 1; j <= nf; j++) {
    line = sprintf("%.10g %.10g %.10g 1", a + f[j] * (b - a), a, b)
    for (i = 3; i <= n && i <= 18; i++)
      line = line " " (v[2] + 0 == 1 ? v[i] : sprintf("%.17g", v[i] / v[2]))
    print line
  }
}
