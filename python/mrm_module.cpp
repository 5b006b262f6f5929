// The extension behind the Python package mrm: a model held as the loaders
// leave it (the transitions as they arrived, the named vectors, the state
// names) and the queries, each one call of the programs' own steps.
//
// The library reports on the console and ends the program after a fatal
// error. Here every call runs with the standard streams pointed at a scratch
// file and with EndProgram throwing: what was printed becomes the exception's
// text, or the notices the package turns into warnings.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "ctmccalmora.h"
#include "distdriver.h"
#include "gaugent.h"
#include "kestrum.h"
#include "matrixloader.h"
#include "modelinput.h"
#include "mirelt.h"
#include "momdriver.h"
#include "querydriver.h"
#include "threads.h"
#include "zenthor.h"

namespace py = pybind11;

namespace {

// The model as loaded: the generator's off-diagonal transitions as they
// arrived (later ones replace earlier ones at the same place), the vectors
// given (an absent or empty vector takes the query's default), the names.
struct Model {
  TripletMatrix arrivals;
  std::map<std::string, std::vector<double>> vectors;
  std::vector<std::string> names;
};

// The library's console output of one call, and how the call ended.
struct Outcome {
  std::string text;
  bool failed = false;
};

// The library is one process-wide state (the description compiler, the
// thread count, the standard streams): one call at a time.
std::mutex callLock;

// A scratch file that receives the standard streams during a call; made
// once, unlinked at once, emptied now and then.
int ScratchFile() {
  static int fd = -1;
  if (fd >= 0) return fd;
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/mrm-console-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot create a scratch file for the console output");
  unlink(name.data());
  return fd;
}

// Runs work with the standard streams in the scratch file and EndProgram
// throwing; the GIL is released meanwhile. work returns 0 or the program's
// exit status.
template <class Work>
Outcome Run(Work&& work) {
  Outcome out;
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(callLock);
  const int fd = ScratchFile();
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  // The file is emptied only once it has grown: a call reads what it added.
  off_t start = lseek(fd, 0, SEEK_END);
  if (start > (1 << 20) && ftruncate(fd, 0) == 0) start = lseek(fd, 0, SEEK_SET);
  const int saved1 = dup(1), saved2 = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  try {
    out.failed = work() != 0;
  } catch (const ProgramEnd&) {
    out.failed = true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Not enough memory!\n");
    out.failed = true;
  } catch (const std::exception& e) {  // the streams must come back whatever happened
    std::fprintf(stderr, "%s\n", e.what());
    out.failed = true;
  } catch (...) {
    out.failed = true;
  }
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved1, 1);
  dup2(saved2, 2);
  close(saved1);
  close(saved2);
  const off_t size = lseek(fd, 0, SEEK_END) - start;
  if (size > 0) {
    out.text.resize(static_cast<size_t>(size));
    ssize_t got = pread(fd, out.text.data(), out.text.size(), start);
    out.text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  return out;
}

// The console text as (failed, text): the package raises or warns with it.
py::tuple Report(const Outcome& o) { return py::make_tuple(o.failed, o.text); }

std::vector<double> ToVector(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
  return std::vector<double>(a.data(), a.data() + a.size());
}

// --- models -------------------------------------------------------------

// The programs' own model input, the files read in the order given; a model
// keeps every vector a raw file may hold.
int LoadInputs(Model& m, std::vector<ModelInput> inputs, const std::string& srew = "") {
  ModelArgs args;
  args.inputs = std::move(inputs);
  args.srew = srew;
  ModelInputRules rules;
  rules.vectors = {"R", "S", "Alpha", "P0"};
  rules.keepNames = true;
  ModelData data;
  if (LoadModelInput(args, rules, data) != 0) return 1;
  m.arrivals = std::move(data.Q);
  for (auto& [name, v] : data.vectors)
    if (!v.empty()) m.vectors[name] = std::move(v);
  m.names = std::move(data.names);
  return 0;
}

py::tuple LoadRaw(Model& m, const std::string& file) {
  return Report(Run([&] { return LoadInputs(m, {{ModelInput::kRaw, "", file}}); }));
}

// Q first, then the vectors on the generator's states, as on the command line.
py::tuple LoadDescriptions(Model& m, const std::vector<std::pair<std::string, std::string>>& inputs) {
  std::vector<ModelInput> in;
  for (const auto& [name, file] : inputs) in.push_back({ModelInput::kDefinition, name, file});
  return Report(Run([&] { return LoadInputs(m, std::move(in)); }));
}

py::tuple LoadPrism(Model& m, const std::string& base, const std::string& srew) {
  return Report(Run([&] { return LoadInputs(m, {{ModelInput::kPrism, "", base}}, srew); }));
}

// Off-diagonal rates given by the caller: the same checks as a raw file's
// (indices in range, rates finite and not negative), in its words.
py::tuple LoadArrays(Model& m, int n, const py::array_t<long long, py::array::c_style | py::array::forcecast>& rows,
                     const py::array_t<long long, py::array::c_style | py::array::forcecast>& cols,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& rates) {
  if (rows.size() != cols.size() || rows.size() != rates.size())
    throw py::value_error("rows, columns and rates differ in length");
  Outcome o = Run([&] {
    if (n < 1) {
      std::printf("The model has no states!\n");
      return 1;
    }
    const long long* r = rows.data();
    const long long* c = cols.data();
    const double* q = rates.data();
    m.arrivals.n = n;
    m.arrivals.entries.reserve(static_cast<size_t>(rates.size()));
    for (py::ssize_t k = 0; k < rates.size(); ++k) {
      if (r[k] < 0 || r[k] >= n || c[k] < 0 || c[k] >= n) {
        std::printf("Transition %lld -> %lld: state index out of range [0, %d)!\n", r[k], c[k], n);
        return 1;
      }
      if (r[k] == c[k]) continue;  // the diagonal comes from the other rates
      if (!std::isfinite(q[k]) || q[k] < 0) {
        std::printf("Transition %lld -> %lld: the rate is %s (%g)!\n", r[k], c[k],
                    std::isfinite(q[k]) ? "negative" : "not a finite number", q[k]);
        return 1;
      }
      m.arrivals.entries.push_back({static_cast<int>(r[k]), static_cast<int>(c[k]), q[k]});
    }
    return 0;
  });
  return Report(o);
}

// The generator in compressed rows, its diagonal the negated exit rates.
py::tuple Generator(const Model& m) {
  CsrMatrix Q;
  buildGenerator(m.arrivals, Q);
  py::array_t<int> ptr(Q.ptr.size(), Q.ptr.data()), col(Q.col.size(), Q.col.data());
  py::array_t<double> val(Q.col.size());
  double* v = val.mutable_data();
  for (int i = 0; i < Q.n; ++i)
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e) v[e] = Q.Value(i, e);
  return py::make_tuple(Q.n, ptr, col, val);
}

// --- queries ------------------------------------------------------------

py::tuple Moments(const Model& m, int kind, const std::vector<double>& times, int nmoms, bool perState,
                  int threads) {
  std::vector<double> res, per;
  Outcome o = Run([&] {
    SetThreadCount(threads);
    return MomentsOfModel(static_cast<MomKind>(kind), m.arrivals, m.vectors, times, nmoms, res,
                          perState ? &per : nullptr);
  });
  if (o.failed) return py::make_tuple(Report(o), py::none());
  const py::ssize_t T = static_cast<py::ssize_t>(times.size()), M = nmoms + 1;
  if (perState) {
    const py::ssize_t n = static_cast<py::ssize_t>(per.size()) / std::max<py::ssize_t>(T * M, 1);
    py::array_t<double> a({T, n, M});
    std::copy(per.begin(), per.end(), a.mutable_data());
    return py::make_tuple(Report(o), a);
  }
  py::array_t<double> a({T, M});
  std::copy(res.begin(), res.end(), a.mutable_data());
  return py::make_tuple(Report(o), a);
}

double KestrumKernel(const CsrMatrix& P, const cvec& R, const cvec& c, const cvec& P0, double t, double y,
                     double q, double* roundoff) {
  return kestrum(P, R, c, P0, t, y, q, roundoff);
}
double MireltKernel(const CsrMatrix& P, const cvec& R, const cvec& c, const cvec& P0, double t, double x,
                    double q, double* roundoff) {
  return mirelt(P, R, c, P0, t, x, q, roundoff);
}
// The coefficient vectors per Poisson term: kestrum one per class, mirelt two.
int KestrumVectors(const cvec& classes) { return classes.length(); }
int MireltVectors(const cvec&) { return 2; }

cvec ToCvec(const std::map<std::string, std::vector<double>>& v, const char* name) {
  cvec out;
  auto it = v.find(name);
  if (it == v.end()) return out;
  out.init(static_cast<int>(it->second.size()));
  for (int i = 0; i < out.length(); ++i) out[i] = it->second[i];
  return out;
}

// kestrum's or mirelt's values at the levels or, with quantiles, the levels
// of the probabilities.
py::tuple Distribution(const Model& m, double t, const std::vector<double>& points, bool mirelt,
                       bool normalized, bool quantiles) {
  std::vector<double> F;
  Outcome o = Run([&] {
    CsrMatrix Q;
    buildGenerator(m.arrivals, Q);
    const cvec R = ToCvec(m.vectors, "R"), P0 = ToCvec(m.vectors, "P0");
    const char* program = mirelt ? "mirelt" : "kestrum";
    const distkernel kernel = mirelt ? MireltKernel : KestrumKernel;
    const distgrowth growth = mirelt ? mireltgrowth : kestrumgrowth;
    int (*vectors)(const cvec&) = mirelt ? MireltVectors : KestrumVectors;
    if (quantiles) return distquantiles(Q, R, P0, t, points, normalized, program, kernel, growth, vectors, F);
    return distlevels(Q, R, P0, t, points, normalized, program, kernel, growth, vectors, F);
  });
  if (o.failed) return py::make_tuple(Report(o), py::none());
  return py::make_tuple(Report(o), py::array_t<double>(F.size(), F.data()));
}

// Calmora's solver on the generator kept as Calmora keeps it (the rate of
// from -> to in column "to"); 1 + the closed classes when there are several.
py::tuple SteadyState(const Model& m, int variant, int threads, double tail) {
  std::vector<double> pi;
  int closed = 0;
  Outcome o = Run([&] {
    TSparseMatrixBasic<double> Q(1);
    const int n = m.arrivals.n;
    if (n < 1) {
      std::printf("The model has no states!\n");
      return 1;
    }
    Q.EnsureSize(n);
    for (const Triplet& e : m.arrivals.entries)
      if (e.from != e.to) Q.Put(e.from, e.to, e.rate);
    closed = CTMCClosedClasses(Q);
    TVectorBasic<double> p(0);
    SetThreadCount(threads);
    const int status = CTMCCalmora(Q, p, static_cast<CalmoraVariant>(variant), ThreadCount(), tail);
    pi.assign(p.Data(), p.Data() + p.Size());
    if (status != 0 && p.Size() > 0) Message("Steady state calculation did not converge");
    return status;
  });
  py::object values = pi.empty() ? py::object(py::none()) : py::object(py::array_t<double>(pi.size(), pi.data()));
  return py::make_tuple(Report(o), values, closed);
}

// The model as mrmtransient and mrmabsorb take it: defaults filled in, P0
// normalized, the target marked.
int QueryModelOf(const Model& m, const std::vector<double>& target, QueryModel& q) {
  auto vector = [&](const char* name) {
    auto it = m.vectors.find(name);
    return it == m.vectors.end() ? std::vector<double>() : it->second;
  };
  if (!target.empty() && static_cast<int>(target.size()) != m.arrivals.n) {
    std::printf("The target has %d entries, but the model has %d states!\n", static_cast<int>(target.size()),
                m.arrivals.n);
    return 1;
  }
  TripletMatrix arrivals = m.arrivals;
  q.names = m.names;
  if (int status = CompleteQueryModel(std::move(arrivals), vector("R"), vector("P0"), target, q)) return status;
  return NormalizeStart(q);
}

py::array_t<double> Array2(const std::vector<double>& v, py::ssize_t rows, py::ssize_t cols) {
  py::array_t<double> a({rows, cols});
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The query programs' model with the number of moments checked first.
int QueryModelFor(const Model& m, const std::vector<double>& target, int nmoms, QueryModel& q) {
  if (nmoms < 1 || nmoms > 170) {
    std::printf("Bad number of moments: %d (a whole number from 1 to 170 is expected)!\n", nmoms);
    return 1;
  }
  return QueryModelOf(m, target, q);
}

py::tuple Transient(const Model& m, const std::vector<double>& times, int nmoms, const std::vector<double>& target,
                    bool perState, int threads) {
  TransientResult r;
  int states = 0;
  Outcome o = Run([&] {
    QueryModel q;
    if (int status = QueryModelFor(m, target, nmoms, q)) return status;
    states = q.Q.n;
    SetThreadCount(threads);
    return TransientOfModel(q, times, nmoms, perState, r);
  });
  if (o.failed) return py::make_tuple(Report(o), py::none(), py::none(), py::none());
  const py::ssize_t T = static_cast<py::ssize_t>(times.size());
  py::object reach = target.empty() ? py::object(py::none()) : py::object(py::array_t<double>(r.reach.size(), r.reach.data()));
  py::object per = perState ? py::object(Array2(r.perState, T, states)) : py::object(py::none());
  return py::make_tuple(Report(o), Array2(r.moments, T, nmoms), reach, per);
}

py::tuple Absorb(const Model& m, int nmoms, const std::vector<double>& target, bool split) {
  AbsorbResult r;
  int states = 0;
  Outcome o = Run([&] {
    QueryModel q;
    if (int status = QueryModelFor(m, target, nmoms, q)) return status;
    states = q.Q.n;
    return AbsorbOfModel(q, nmoms, split, r);
  });
  if (o.failed) return py::make_tuple(Report(o), py::none(), py::none(), py::none());
  // An order above 0 is not defined where absorption is not certain.
  const double nan = std::nan("");
  std::vector<double> fromP0 = r.fromP0, per(static_cast<size_t>(states) * (nmoms + 1));
  for (int k = 1; k <= nmoms && !r.certain; ++k) fromP0[k] = nan;
  for (int s = 0; s < states; ++s)
    for (int k = 0; k <= nmoms; ++k)
      per[static_cast<size_t>(s) * (nmoms + 1) + k] = k == 0 || r.structure.certain(s) ? r.m[k][s] : nan;
  py::object sp = split ? py::object(py::array_t<double>(r.split.size(), r.split.data())) : py::object(py::none());
  return py::make_tuple(Report(o), py::array_t<double>(fromP0.size(), fromP0.data()),
                        Array2(per, states, nmoms + 1), sp);
}

// Zenthor's completion-time moments: orders 0…n of the time needed to
// accumulate each reward level, from P0 or, when the model gives none, from
// the stationary distribution.
py::tuple CompletionTime(const Model& m, const std::vector<double>& levels, int nmoms, bool normalized,
                         int threads) {
  std::vector<double> res;
  Outcome o = Run([&] {
    const int M = nmoms + 1, N = static_cast<int>(levels.size());
    if (M < 2 || M > kZenthorMaxMoments) {
      std::fprintf(stderr, "Invalid parameter (number of moments (2 to 21): '%d')\n", M);
      return 1;
    }
    if (N < 1 || N > kZenthorMaxPoints) {
      std::fprintf(stderr, "Invalid parameter (number of points (1 to %d): '%d')\n", kZenthorMaxPoints, N);
      return 1;
    }
    const int n = m.arrivals.n;
    if (n < 1) {
      std::printf("The model has no states!\n");
      return 1;
    }
    TSparseMatrixBasic<double> Q(1);
    Q.EnsureSize(n);
    for (const Triplet& e : m.arrivals.entries)
      if (e.from != e.to) Q.Put(e.from, e.to, e.rate);
    TVectorBasic<double> R(n), P0(0);
    auto r = m.vectors.find("R");
    for (int i = 0; i < n; ++i) R(i) = r == m.vectors.end() || r->second.empty() ? 1.0 : r->second[i];
    double rmin = 1e200;
    for (int i = 0; i < n; ++i) rmin = std::min(rmin, R(i));
    auto p = m.vectors.find("P0");
    if (p != m.vectors.end() && !p->second.empty()) {
      P0.Size(n);
      for (int i = 0; i < n; ++i) P0(i) = p->second[i];
    }
    std::unique_ptr<double[][kZenthorMaxMoments]> table(new double[N][kZenthorMaxMoments]());
    SetThreadCount(threads);
    if (Zenthor(Q, R, P0, ZENTHOR_CT, normalized ? ZENTHOR_NORMALIZED : ZENTHOR_NORMAL, N, levels.data(), M, 1e-50,
                table.get()) != 0)
      return 1;
    if (rmin <= 0.0) {
      Message("There is non-positive reward rate");
      return 1;
    }
    res.resize(static_cast<size_t>(N) * M);
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < M; ++k) res[static_cast<size_t>(i) * M + k] = table[i][k];
    return 0;
  });
  if (o.failed) return py::make_tuple(Report(o), py::none());
  return py::make_tuple(Report(o), Array2(res, static_cast<py::ssize_t>(levels.size()), nmoms + 1));
}

// Gaugent's four bounds at every x: columns Pr(X <= x) upper, Pr(X < x)
// lower, Pr(X >= x) upper, Pr(X > x) lower.
py::array_t<double> Bounds(const std::vector<double>& moments, const std::vector<double>& xs, double a,
                           double b) {
  py::array_t<double> out({static_cast<py::ssize_t>(xs.size()), py::ssize_t{4}});
  double* o = out.mutable_data();
  Outcome r = Run([&] {
    for (size_t i = 0; i < xs.size(); ++i) {
      // Each case passes Gaugent's own checks of an input line.
      std::string line;
      char field[40];
      for (double v : {xs[i], a, b}) std::snprintf(field, sizeof field, "%.17g ", v), line += field;
      for (double v : moments) std::snprintf(field, sizeof field, "%.17g ", v), line += field;
      GaugentCase c;
      const char* why = nullptr;
      if (!GaugentParseLine(line.c_str(), c, &why)) {
        std::fprintf(stderr, "Invalid input (%s)\n", why);
        return 1;
      }
      Gaugent(c.n, c.moments, c.x, c.a, c.b, o[4 * i], o[4 * i + 1], o[4 * i + 2], o[4 * i + 3]);
    }
    return 0;
  });
  if (r.failed) throw std::runtime_error(r.text);
  return out;
}

}  // namespace

PYBIND11_MODULE(_mrm, mod) {
  mod.doc() = "The loaders and kernels of the Markov reward model suite.";
  ThrowProgramEnd(true);
  py::class_<Model>(mod, "_Model")
      .def(py::init<>())
      .def_property_readonly("n", [](const Model& m) { return m.arrivals.n; })
      .def_readonly("names", &Model::names)
      .def_property_readonly("vectors",
                             [](const Model& m) {
                               py::dict d;
                               for (const auto& [name, v] : m.vectors)
                                 d[py::str(name)] = py::array_t<double>(v.size(), v.data());
                               return d;
                             })
      .def("set_vector", [](Model& m, const std::string& name,
                            const py::array_t<double, py::array::c_style | py::array::forcecast>& v) {
        m.vectors[name] = ToVector(v);
      });
  mod.def("load_raw", &LoadRaw);
  mod.def("load_descriptions", &LoadDescriptions);
  mod.def("load_prism", &LoadPrism);
  mod.def("load_arrays", &LoadArrays);
  mod.def("generator", &Generator);
  mod.def("moments", &Moments);
  mod.def("distribution", &Distribution);
  mod.def("steady_state", &SteadyState);
  mod.def("bounds", &Bounds);
  mod.def("transient", &Transient);
  mod.def("absorb", &Absorb);
  mod.def("completion_time", &CompletionTime);
  mod.attr("VARLOX") = static_cast<int>(kVarlox);
  mod.attr("TARVIK") = static_cast<int>(kTarvik);
  mod.attr("QUENTA") = static_cast<int>(kQuenta);
  mod.attr("BREVAN") = static_cast<int>(kBrevan);
  mod.attr("SOR") = static_cast<int>(CALMORA_POWER);
  mod.attr("MULTILEVEL") = static_cast<int>(CALMORA_MULTILEVEL);
}
