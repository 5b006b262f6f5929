// Jenkins-Traub three-stage iteration for real polynomials.
//
// Stage 1 applies a few shifts at zero to the derivative to bring out the
// small zeros; stage 2 runs fixed shifts on a circle of radius bnd (a lower
// bound of the zero moduli) until the real or the quadratic estimate settles;
// stage 3 refines it with variable shifts. Each converged zero or quadratic
// factor is divided out and the process repeats on the deflated polynomial.
#include "rpoly.h"

#include <cmath>
#include <vector>

namespace {

const double kBase = 2.0;
const double kEta = 2.22e-16;
const double kInfin = 3.4e38;
const double kSmalno = 1.2e-38;
const double kAre = kEta;
const double kMre = kEta;
const double kLo = kSmalno / kEta;
const double kRotation = 1.640609542;  // 94 degrees

// Working storage of one rpoly call, shared by the stage routines.
struct RpolyState {
  std::vector<double> p, qp, k, qk, svk, pt, temp;
  int n = 0;
  double sr = 0, si = 0, u = 0, v = 0;
  double a = 0, b = 0, cc = 0, dd = 0;
  double a1 = 0, a3 = 0, a7 = 0, e = 0, f = 0, g = 0, h = 0;
  double szr = 0, szi = 0, lzr = 0, lzi = 0;
};

RpolyState S;

// Scales p by a power of two when its coefficients are very large or very
// small, so that the iteration neither overflows nor underflows.
void ScalePolynomial() {
  double maxc = 0.0, minc = kInfin;
  for (int i = 0; i <= S.n; i++) {
    double x = std::fabs(S.p[i]);
    if (x > maxc) maxc = x;
    if (x != 0.0 && x < minc) minc = x;
  }
  double sc = kLo / minc;
  if ((sc > 1.0 && kInfin / sc < maxc) || (sc <= 1.0 && maxc < 10.0)) return;
  if (sc == 0.0) sc = kSmalno;
  int l = static_cast<int>(std::log(sc) / std::log(kBase) + 0.5);
  double factor = std::pow(kBase, l);
  if (factor == 1.0) return;
  for (int i = 0; i <= S.n; i++) S.p[i] *= factor;
}

// Lower bound of the moduli of the zeros: the positive zero of
// |p0| z^n + ... + |p_{n-1}| z - |p_n| (Cauchy), found by Newton steps.
double LowerBound() {
  int n = S.n;
  std::vector<double>& pt = S.pt;
  for (int i = 0; i <= n; i++) pt[i] = std::fabs(S.p[i]);
  pt[n] = -pt[n];
  double x = std::exp((std::log(-pt[n]) - std::log(pt[0])) / n);
  if (pt[n - 1] != 0.0) {
    double xm = -pt[n] / pt[n - 1];
    if (xm < x) x = xm;
  }
  // Shrink x while the polynomial stays positive; the counts only guard
  // against non-finite values, convergence is far quicker.
  for (int guard = 0; guard < 400; guard++) {
    double xm = x * 0.1;
    double ff = pt[0];
    for (int i = 1; i <= n; i++) ff = ff * xm + pt[i];
    if (!(ff > 0.0)) break;
    x = xm;
  }
  double dx = x;
  for (int guard = 0; guard < 200 && std::fabs(dx / x) > 0.005; guard++) {
    double ff = pt[0], df = ff;
    for (int i = 1; i < n; i++) {
      ff = ff * x + pt[i];
      df = df * x + ff;
    }
    ff = ff * x + pt[n];
    dx = ff / df;
    x -= dx;
  }
  return x;
}

// First stage: k starts as p'/n and takes five shifts at zero.
void NoShiftStage() {
  int n = S.n;
  std::vector<double>& k = S.k;
  const std::vector<double>& p = S.p;
  for (int i = 1; i < n; i++) k[i] = (n - i) * p[i] / n;
  k[0] = p[0];
  double aa = p[n], bb = p[n - 1];
  bool zerok = (k[n - 1] == 0.0);
  for (int step = 0; step < 5; step++) {
    if (!zerok) {
      double t = -aa / k[n - 1];
      for (int j = n - 1; j >= 1; j--) k[j] = t * k[j - 1] + p[j];
      k[0] = p[0];
      zerok = std::fabs(k[n - 1]) <= std::fabs(bb) * kEta * 10.0;
    } else {
      for (int j = n - 1; j >= 1; j--) k[j] = k[j - 1];
      k[0] = 0.0;
      zerok = (k[n - 1] == 0.0);
    }
  }
}

// Divides k by the current quadratic and classifies the step: type 3 when the
// quadratic is almost a factor of k, else type 1 or 2 by the larger
// remainder value; sets the scalars nextk and newest need.
void calcsc(int* type) {
  int n = S.n;
  quadsd(n - 1, &S.u, &S.v, S.k.data(), S.qk.data(), &S.cc, &S.dd);
  if (std::fabs(S.cc) <= std::fabs(S.k[n - 1]) * 100.0 * kEta &&
      std::fabs(S.dd) <= std::fabs(S.k[n - 2]) * 100.0 * kEta) {
    *type = 3;
    return;
  }
  double a = S.a, b = S.b, u = S.u, v = S.v, cc = S.cc, dd = S.dd;
  if (std::fabs(dd) < std::fabs(cc)) {
    *type = 1;
    S.e = a / cc;
    S.f = dd / cc;
    S.g = u * S.e;
    S.h = v * b;
    S.a3 = a * S.e + (S.h / cc + S.g) * b;
    S.a1 = b - a * (dd / cc);
    S.a7 = a + S.g * dd + S.h * S.f;
  } else {
    *type = 2;
    S.e = a / dd;
    S.f = cc / dd;
    S.g = u * b;
    S.h = v * b;
    S.a3 = (a + S.g) * S.e + S.h * (b / dd);
    S.a1 = b * S.f - a;
    S.a7 = (S.f + u) * a + S.h;
  }
}

// Next shift polynomial from the quotients qp (of p) and qk (of k).
void nextk(int* type) {
  int n = S.n;
  std::vector<double>& k = S.k;
  const std::vector<double>& qp = S.qp;
  const std::vector<double>& qk = S.qk;
  if (*type == 3) {
    k[0] = 0.0;
    k[1] = 0.0;
    for (int i = 2; i < n; i++) k[i] = qk[i - 2];
    return;
  }
  double temp = (*type == 1) ? S.b : S.a;
  if (std::fabs(S.a1) <= std::fabs(temp) * kEta * 10.0) {
    // a1 nearly zero: the unnormalised form of the recurrence
    k[0] = 0.0;
    k[1] = -S.a7 * qp[0];
    for (int i = 2; i < n; i++) k[i] = S.a3 * qk[i - 2] - S.a7 * qp[i - 1];
    return;
  }
  S.a7 /= S.a1;
  S.a3 /= S.a1;
  k[0] = qp[0];
  k[1] = qp[1] - S.a7 * qp[0];
  for (int i = 2; i < n; i++) k[i] = S.a3 * qk[i - 2] - S.a7 * qp[i - 1] + qp[i];
}

// New estimate (uu, vv) of the quadratic factor from the current k.
void newest(int type, double* uu, double* vv) {
  *uu = 0.0;
  *vv = 0.0;
  if (type == 3) return;
  int n = S.n;
  double a4, a5;
  if (type == 2) {
    a4 = (S.a + S.g) * S.f + S.h;
    a5 = (S.f + S.u) * S.cc + S.v * S.dd;
  } else {
    a4 = S.a + S.u * S.b + S.h * S.f;
    a5 = S.cc + (S.u + S.v * S.f) * S.dd;
  }
  double b1 = -S.k[n - 1] / S.p[n];
  double b2 = -(S.k[n - 2] + b1 * S.p[n - 1]) / S.p[n];
  double c1 = S.v * b2 * S.a1;
  double c2 = b1 * S.a7;
  double c3 = b1 * b1 * S.a3;
  double c4 = c1 - c2 - c3;
  double temp = a5 + b1 * a4 - c4;
  if (temp == 0.0) return;
  *uu = S.u - (S.u * (c3 + c2) + S.v * (b1 * S.a1 + b2 * S.a7)) / temp;
  *vv = S.v * (1.0 + c4 / temp);
}

// Third stage for a quadratic factor z^2 + uu*z + vv; nz = 2 on success with
// the zeros in (szr, szi) and (lzr, lzi).
void quadit(double* uu, double* vv, int* nz) {
  int n = S.n;
  *nz = 0;
  bool tried = false;
  S.u = *uu;
  S.v = *vv;
  double omp = 0.0, relstp = 0.0;
  int type = 0;
  for (int j = 0;;) {
    quad(1.0, S.u, S.v, &S.szr, &S.szi, &S.lzr, &S.lzi);
    // two real zeros of clearly different size: a linear factor is better
    if (std::fabs(std::fabs(S.szr) - std::fabs(S.lzr)) > 0.01 * std::fabs(S.lzr)) return;
    quadsd(n, &S.u, &S.v, S.p.data(), S.qp.data(), &S.a, &S.b);
    double mp = std::fabs(S.a - S.szr * S.b) + std::fabs(S.szi * S.b);
    // rounding error bound of the evaluation by the quadratic recurrence
    double zm = std::sqrt(std::fabs(S.v));
    double ee = 2.0 * std::fabs(S.qp[0]);
    double t = -S.szr * S.b;
    for (int i = 1; i < n; i++) ee = ee * zm + std::fabs(S.qp[i]);
    ee = ee * zm + std::fabs(S.a + t);
    ee = (5.0 * kMre + 4.0 * kAre) * ee -
         (5.0 * kMre + 2.0 * kAre) * (std::fabs(S.a + t) + std::fabs(S.b) * zm) +
         2.0 * kAre * std::fabs(t);
    if (mp <= 20.0 * ee) {
      *nz = 2;
      return;
    }
    j++;
    if (j > 20) return;
    if (j >= 2 && relstp <= 0.01 && mp >= omp && !tried) {
      // a cluster stalls the iteration: a few fixed shifts near it
      double r = std::sqrt(relstp < kEta ? kEta : relstp);
      S.u -= S.u * r;
      S.v += S.v * r;
      quadsd(n, &S.u, &S.v, S.p.data(), S.qp.data(), &S.a, &S.b);
      for (int i = 0; i < 5; i++) {
        calcsc(&type);
        nextk(&type);
      }
      tried = true;
      j = 0;
    }
    omp = mp;
    calcsc(&type);
    nextk(&type);
    calcsc(&type);
    double ui, vi;
    newest(type, &ui, &vi);
    if (vi == 0.0) return;
    relstp = std::fabs((vi - S.v) / vi);
    S.u = ui;
    S.v = vi;
  }
}

// Third stage for a real zero, starting from *sss; nz = 1 on success
// (szr, szi). iflag = 1 asks for a quadratic try near a cluster at *sss.
void realit(double* sss, int* nz, int* iflag) {
  int n = S.n;
  std::vector<double>& k = S.k;
  std::vector<double>& qk = S.qk;
  std::vector<double>& qp = S.qp;
  const std::vector<double>& p = S.p;
  *nz = 0;
  *iflag = 0;
  double s = *sss, t = 0.0, omp = 0.0;
  for (int j = 0;;) {
    double pv = p[0];
    qp[0] = pv;
    for (int i = 1; i <= n; i++) qp[i] = pv = pv * s + p[i];
    double mp = std::fabs(pv);
    // rounding error bound of the Horner evaluation
    double ms = std::fabs(s);
    double ee = (kMre / (kAre + kMre)) * std::fabs(qp[0]);
    for (int i = 1; i <= n; i++) ee = ee * ms + std::fabs(qp[i]);
    if (mp <= 20.0 * ((kAre + kMre) * ee - kMre * mp)) {
      *nz = 1;
      S.szr = s;
      S.szi = 0.0;
      return;
    }
    j++;
    if (j > 10) return;
    if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
      *iflag = 1;
      *sss = s;
      return;
    }
    omp = mp;
    double kv = k[0];
    qk[0] = kv;
    for (int i = 1; i < n; i++) qk[i] = kv = kv * s + k[i];
    if (std::fabs(kv) <= std::fabs(k[n - 1]) * 10.0 * kEta) {
      k[0] = 0.0;
      for (int i = 1; i < n; i++) k[i] = qk[i - 1];
    } else {
      double tt = -pv / kv;
      k[0] = qp[0];
      for (int i = 1; i < n; i++) k[i] = tt * qk[i - 1] + qp[i];
    }
    kv = k[0];
    for (int i = 1; i < n; i++) kv = kv * s + k[i];
    t = 0.0;
    if (std::fabs(kv) > std::fabs(k[n - 1]) * 10.0 * kEta) t = -pv / kv;
    s += t;
  }
}

// The third-stage tries of one second-stage step whose s or v sequence has
// passed its test: the faster sequence first, then the other if it passed
// too; a real try near a cluster goes on as a quadratic one. Restores u, v
// and k after failure and returns the number of zeros found.
int ThirdStage(bool vpass, bool spass, bool realfirst, double ui, double vi, double ss,
               double* betav, double* betas) {
  int n = S.n;
  double svu = S.u, svv = S.v;
  for (int i = 0; i < n; i++) S.svk[i] = S.k[i];
  double s = ss;
  bool vtry = false, stry = false;
  bool realnext = realfirst;
  int nz = 0, iflag = 0;
  for (;;) {
    if (realnext) {
      realit(&s, &nz, &iflag);
      if (nz > 0) return nz;
      stry = true;
      *betas *= 0.25;
      if (iflag != 0) {
        ui = -(s + s);
        vi = s * s;
        realnext = false;
        continue;
      }
    } else {
      quadit(&ui, &vi, &nz);
      if (nz > 0) return nz;
      vtry = true;
      *betav *= 0.25;
      if (!stry && spass) {
        for (int i = 0; i < n; i++) S.k[i] = S.svk[i];
        realnext = true;
        continue;
      }
    }
    S.u = svu;
    S.v = svv;
    for (int i = 0; i < n; i++) S.k[i] = S.svk[i];
    if (vpass && !vtry) {
      realnext = false;
      continue;
    }
    return 0;
  }
}

// Second stage: at most l2 fixed-shift steps with the shift (sr, si) and the
// quadratic (u, v); hands a converging sequence to the third stage.
void fxshfr(int l2, int* nz) {
  int n = S.n;
  *nz = 0;
  double betav = 0.25, betas = 0.25;
  double oss = S.sr, ovv = S.v, otv = 0.0, ots = 0.0;
  int type = 0;
  quadsd(n, &S.u, &S.v, S.p.data(), S.qp.data(), &S.a, &S.b);
  calcsc(&type);
  for (int j = 1; j <= l2; j++) {
    nextk(&type);
    calcsc(&type);
    double ui, vi;
    newest(type, &ui, &vi);
    double vv = vi;
    double ss = (S.k[n - 1] != 0.0) ? -S.p[n] / S.k[n - 1] : 0.0;
    double tv = 1.0, ts = 1.0;
    if (j != 1 && type != 3) {
      if (vv != 0.0) tv = std::fabs((vv - ovv) / vv);
      if (ss != 0.0) ts = std::fabs((ss - oss) / ss);
      // products of the last two changes, only while they decrease
      double tvv = (tv < otv) ? tv * otv : 1.0;
      double tss = (ts < ots) ? ts * ots : 1.0;
      bool vpass = tvv < betav, spass = tss < betas;
      if (spass || vpass) {
        bool realfirst = (spass && !vpass) || tss < tvv;
        *nz = ThirdStage(vpass, spass, realfirst, ui, vi, ss, &betav, &betas);
        if (*nz > 0) return;
        quadsd(n, &S.u, &S.v, S.p.data(), S.qp.data(), &S.a, &S.b);
        calcsc(&type);
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
}

// Runs the second stage with up to 20 rotated shifts; stores the zeros found
// at zeror/zeroi[pos] and deflates p. Returns false when all attempts fail.
bool FindNextZeros(int degree, double bnd, double* xx, double* yy, double* zeror,
                   double* zeroi) {
  const double cosr = std::cos(kRotation), sinr = std::sin(kRotation);
  for (int cnt = 1; cnt <= 20; cnt++) {
    double xxx = cosr * *xx - sinr * *yy;
    *yy = sinr * *xx + cosr * *yy;
    *xx = xxx;
    S.sr = bnd * *xx;
    S.si = bnd * *yy;
    S.u = -2.0 * S.sr;
    S.v = bnd;
    int nz = 0;
    fxshfr(20 * cnt, &nz);
    if (nz > 0) {
      int pos = degree - S.n;
      zeror[pos] = S.szr;
      zeroi[pos] = S.szi;
      if (nz == 2) {
        zeror[pos + 1] = S.lzr;
        zeroi[pos + 1] = S.lzi;
      }
      S.n -= nz;
      for (int i = 0; i <= S.n; i++) S.p[i] = S.qp[i];
      return true;
    }
    for (int i = 0; i < S.n; i++) S.k[i] = S.temp[i];
  }
  return false;
}

void ReleaseState() {
  std::vector<double>* arrays[] = {&S.p, &S.qp, &S.k, &S.qk, &S.svk, &S.pt, &S.temp};
  for (std::vector<double>* a : arrays) std::vector<double>().swap(*a);
}

}  // namespace

void quadsd(int n, const double* u, const double* v, const double* p, double* q, double* a,
            double* b) {
  *b = q[0] = p[0];
  *a = q[1] = p[1] - *u * *b;
  for (int i = 2; i <= n; i++) {
    double w = p[i] - *u * *a - *v * *b;
    q[i] = w;
    *b = *a;
    *a = w;
  }
}

void quad(double a, double b1, double cc, double* sr, double* si, double* lr, double* li) {
  *si = *li = 0.0;
  if (a == 0.0) {
    *sr = (b1 != 0.0) ? -cc / b1 : 0.0;
    *lr = 0.0;
    return;
  }
  if (cc == 0.0) {
    *sr = 0.0;
    *lr = -b1 / a;
    return;
  }
  // discriminant scaled so that b*b cannot overflow
  double b = b1 / 2.0, e, d;
  if (std::fabs(b) < std::fabs(cc)) {
    e = b * (b / std::fabs(cc)) - (cc >= 0.0 ? a : -a);
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(cc));
  } else {
    e = 1.0 - (a / b) * (cc / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  }
  if (e < 0.0) {
    *sr = *lr = -b / a;
    *si = std::fabs(d / a);
    *li = -*si;
    return;
  }
  if (b >= 0.0) d = -d;
  *lr = (-b + d) / a;
  *sr = (*lr != 0.0) ? (cc / *lr) / a : 0.0;
}

int rpoly(const double* op, int degree, double* zeror, double* zeroi) {
  if (degree < 0 || op[0] == 0.0) return -1;
  int n = degree;
  while (n > 0 && op[n] == 0.0) {
    zeror[degree - n] = 0.0;
    zeroi[degree - n] = 0.0;
    n--;
  }
  if (n < 1) return -1;
  std::vector<double>* arrays[] = {&S.p, &S.qp, &S.k, &S.qk, &S.svk, &S.pt, &S.temp};
  for (std::vector<double>* a : arrays) a->assign(degree + 1, 0.0);
  S.n = n;
  for (int i = 0; i <= n; i++) S.p[i] = op[i];
  double xx = 0.7071067811865476, yy = -0.7071067811865476;
  while (S.n > 2) {
    ScalePolynomial();
    double bnd = LowerBound();
    NoShiftStage();
    for (int i = 0; i < S.n; i++) S.temp[i] = S.k[i];
    if (!FindNextZeros(degree, bnd, &xx, &yy, zeror, zeroi)) {
      int found = degree - S.n;
      ReleaseState();
      return found;
    }
  }
  if (S.n == 2) {
    quad(S.p[0], S.p[1], S.p[2], &zeror[degree - 2], &zeroi[degree - 2], &zeror[degree - 1],
         &zeroi[degree - 1]);
  } else {
    zeror[degree - 1] = -S.p[1] / S.p[0];
    zeroi[degree - 1] = 0.0;
  }
  ReleaseState();
  return degree;
}
