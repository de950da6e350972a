// The cost model of the sparse solve engine: estimated costs of the dense
// solve, the conjugate-gradient iterations, the fill-reducing ordering and
// the Cholesky factorisation, in sparse-kernel flops, and the plan of a
// solve drawn from them, all pure functions of what is known or measured of
// a system. The solve (spd_solve.cpp) measures and follows the plan; the
// entries below let tests and benchmarks read the costs and the plan.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// The dense solve of a system shown symmetric positive definite is its
// Cholesky factor: a flop of it is this many times cheaper than a
// sparse-kernel flop, and each entry of the densified matrix costs this much
// more (measured with OpenBLAS on two cores against conjugate gradients on
// the same systems, 150 to 4000 rows and 11 right-hand sides: dense 0.29 ms
// against CG 0.43 ms at 150 rows, 7.3 ms against 2.0 ms at 1000). A dense
// matrix over kFreshBytes is mapped fresh by the allocator on every solve,
// and each of its pages costs a fault on first touch (14 microseconds per
// 4 KB page where this was measured: the dense solve took 0.61 s at 4000
// rows, over the limit, against 0.04 s at 2000, under it). A solve of under
// kThreadedDenseFlops runs on one BLAS thread, as a small factorisation
// does (a random graph of degree 10, 11 right-hand sides, on fifteen cores:
// 0.09 ms at 150 rows against 0.375 on fifteen threads, 0.34 against 0.71
// at 300, even at 500; 2.9 against 1.9 at 700), and costs kDenseFixed
// besides (the dense copy's allocation and the calls: 0.03 ms at 100 to 300
// rows, where the flops and entries predict 0.02 to 0.3 ms); a larger one
// wakes all the BLAS's threads, for kDenseThreadedFixed (0.2 ms on two
// cores, 0.29 ms at 150 rows where the flops predicted 0.07). The price
// takes the one thread as given: so it is with OpenBLAS and MKL, whose
// count is set, and with a single-threaded BLAS; a multithreaded BLAS whose
// count cannot be set wakes its threads all the same, and the dense solve
// of a small system then costs more than priced.
constexpr double kDenseSpeedup = 8;
constexpr double kDenseEntryCost = 4;
constexpr double kThreadedDenseFlops = 5e7;
constexpr double kDenseFixed = 1.5e5;
constexpr double kDenseThreadedFixed = 1e6;
constexpr double kFreshBytes = 32.0 * (1 << 20);
constexpr double kFreshEntryCost = 80;
constexpr double kOrderingCost = 40;
// A flop of a simplicial Cholesky factorisation is this many times dearer
// than one of the conjugate gradients (measured on lattices). A supernodal
// factorisation, which the factor takes where it has at least
// kSupernodalSwitch flops per entry (the rule of the factorisation itself),
// runs its fronts through dense kernels: 0.8 at 10^5 nodes and 0.56 at
// 10^6 on lattices and random geometric graphs, with OpenBLAS on two cores.
// The two triangular solves cost kFactorSolveCost per factor entry and
// right-hand side (memory-bound; measured 5.4 at 10^6).
constexpr double kCholeskyCost = 2.5;
constexpr double kSupernodalCost = 0.7;
constexpr double kSupernodalSwitch = 40;
// A supernodal factorisation of fewer flops runs its many small fronts on
// one BLAS thread: each call of a multithreaded BLAS on such a front costs
// more in waking its threads than they save (five random components of 800
// rows, 4.6e7 flops: 8.2 ms on one thread against 12.1 on fifteen; a random
// graph of degree 4 and 4000 rows, 2.4e8 flops: 12.5 against 11.3).
constexpr double kThreadedFactorFlops = 1e8;
constexpr double kFactorSolveCost = 6;
// Largest system solved densely: the dense copy of a larger one takes more
// than 16 GB.
constexpr double kDenseRowsMax = 46000;
// Largest Cholesky factor considered, in entries (about 1.2 GB).
constexpr double kFactorMax = 1e8;
// Largest Cholesky factor, in entries and flops, taken for accuracy alone
// (well under a second); the ordering is tried only up to kAccurateRows.
constexpr double kAccurateFactor = 4e6;
constexpr double kAccurateRows = 20000;
constexpr double kAccurateFlops = 2e9;
// A planar graph's factor within this share of the CG bound's cost is
// weighed against the rate of a short CG run.
constexpr double kPlanarProbeShare = 0.4;
// Iterations of a run of conjugate gradients that is not cut short by cost.
constexpr double kMaxIterations = 100000;
// Planar-like graphs have separators of about sqrt(n) rows, and so
// breadth-first levels of that order; on expanders (random and social
// graphs) the widest level holds a fixed share of all rows. Below a few
// thousand rows 16 sqrt(n) is most of the graph, so every small graph
// counts as lattice-like and, unless well conditioned, has its (small)
// factor counted first: the exact answer of the strict solves, at some cost
// where the dense solve would have done.
constexpr double kLatticeWidth = 16;
// A widest level over this share of its component marks an expander: 0.36
// to 0.7 of it on random graphs and block models of 150 to 4000 rows,
// against 0.18 at most on lattices, random geometric graphs and paths;
// components under kExpanderRows rows never count.
constexpr double kExpanderShare = 0.25;
constexpr double kExpanderRows = 32;
// Small expanders count as lattice-like too, and are weighed before any
// factor is counted: where the factor their levels suggest, counted and
// made, costs more than the CG run they are expected to need, that run
// opens with a probe. The guess takes the rows of each component's widest
// level that lie in the graph's 3-core, w of them, as a dense block (w^2 /
// 2 entries, w^3 / 3 flops); the others, of degree at most two once their
// like are gone, are eliminated first with little fill (a third of the
// rows of a random graph of degree 4, almost none at degree 6 or more). On
// random graphs, block models and a graph of five random components of 150
// to 4000 rows the guess is 0.65 to 1.5 times the entries the ordering
// finds and 0.65 to 3.7 times its flops: it errs on the dear side, as the
// model errs on the cheap one for small supernodal factors (their per-row
// overhead is not in it).
// Their clustered spectrum needs about a probe's iterations wherever the
// bound (which their largest degree sets) is within kExpanderBound probes,
// and beyond it 1 + kExpanderSlowDegree / d probes at average degree d
// (lambda = 100: 41 iterations on degree 10, 63 on a block model of degree
// 8, 74 on components of degree 6, 86 to 107 on degree 4). Counting
// their factor alone costs nearly as much as all of CG on random graphs of
// degree 10 (0.25 ms against 0.45 at 300 rows), while the sparser ones and
// a graph of small components factor for less (degree 4 at 300 rows: 0.19
// ms against 0.36 for CG; five components of 100 rows: 0.47 ms against
// 0.67).
constexpr double kExpanderBound = 5;
constexpr double kExpanderSlowDegree = 8;
// The flops of the dense solve of an n x n system with k right-hand sides.
double dense_flops(double n, double k, DenseFactor factor) {
  const double cube = std::pow(n, 3) / 3;
  return (factor == DenseFactor::Lu ? 2 * cube : cube) + 2.0 * n * n * k;
}

// The average degree of the graph of a system (its stored entries less
// the diagonal, per row), at least 1.
double average_degree(const SolveShape& s) {
  return std::max(1.0, s.nnz / std::max(1.0, s.n) - 1);
}

// Counting a factor (ordering, elimination tree, column counts) costs about
// kCountCost times the geometric mean of the stored entries and the
// factor's (measured on one core, 150 to 4000 rows: 22 to 31 ns each on
// lattices, random geometric graphs and expanders alike).
constexpr double kCountCost = 150;
// On a large graph each stored entry costs the count more: its ordering and
// column counts read the graph's rows in an order no cache follows. Measured
// on two cores against CG iterations of the same systems (11 right-hand
// sides), in the counts' own terms kCountCost nnz (nnz / kCountCached)^0.4
// is 0.95 to 1.5 times what square lattices of 10^5 to 10^6 rows took
// (0.023 to 0.40 s) and 0.8 to 0.85 times what random geometric graphs of
// degree 10 took (0.087 s at 10^5, 0.42 at 3 x 10^5, 2.2 at 10^6): counting
// such a graph's factor of 2.8 x 10^7 entries took 39 of its CG
// iterations, where 40 nnz priced it at one.
constexpr double kCountCached = 1e5;
constexpr double kCountGrowth = 0.4;
// The block CG takes one thread for each kCgThreadEntries rows times
// columns; its iterations are priced at threads^-kCgThreadGain of one
// thread's (a random geometric graph of 10^6 rows: 4.5 s on two cores, 1.6
// on seven), but only from kPricedThreads threads on, so that the plan of
// a smaller system does not depend on the threads it may run on.
constexpr double kCgThreadEntries = 1 << 19;
constexpr double kCgThreadGain = 0.75;
constexpr double kPricedThreads = 4;
// A lattice-like graph's well-conditioned system goes straight to CG only
// where those iterations cost over kSmallRun: below it the factor, counted
// and all, costs less (random geometric graph of 300 rows: 0.115 ms against
// 0.16 for 9 iterations; a lattice of 1000: 0.455 against 0.385).
constexpr double kSmallRun = 2e6;

}  // namespace

SolveCosts solve_costs(const SolveShape& s) {
  SolveCosts c;
  c.per_iteration = s.k * (2 * s.nnz + 12.0 * s.n) /
                    std::pow(std::max(1.0, s.threads), kCgThreadGain);
  const double entries = s.n * s.n;
  const double per_entry =
      kDenseEntryCost + (8 * entries > kFreshBytes ? kFreshEntryCost : 0);
  c.dense = s.strict || s.n > kDenseRowsMax
                ? kInf
                : dense_flops(s.n, s.k, DenseFactor::Cholesky) / kDenseSpeedup +
                      per_entry * entries +
                      (dense_blas_threads(s.n, s.k) == 1 ? kDenseFixed
                                                         : kDenseThreadedFixed);
  // A well-conditioned system on any graph needs about `probe` iterations;
  // the condition bound predicts at most `bound_iterations`.
  c.probe = std::ceil(std::log(2 / s.tau) / std::log(2.5));
  c.bound_iterations =
      std::isfinite(s.jacobi)
          ? std::ceil(0.5 * std::sqrt(s.jacobi) * std::log(2 / s.tau)) + 1
          : kInf;
  // Minimum degree orderings of expanders take time that grows faster than
  // their size (about two minutes for a million nodes of degree 10).
  c.count = kCountCost * s.nnz *
            std::pow(std::max(1.0, s.nnz / kCountCached), kCountGrowth);
  // (a graph within the caches keeps the ordering's price that the choices
  // among small systems were weighed with)
  c.ordering = kOrderingCost * s.nnz *
               (s.planar ? 1.0 : std::max(1.0, s.n / 1e4));
  if (s.planar && s.nnz > kCountCached) c.ordering = std::max(c.ordering, c.count);
  if (s.expander && std::isfinite(s.guess_nnz) && std::isfinite(s.guess_flops)) {
    // an expander's ordering is counted with the factor its levels suggest
    const double entries = s.n + s.guess_nnz;
    c.ordering = std::max(c.ordering, count_cost(s.nnz, entries));
    c.guessed = c.ordering + cholesky_cost(s.guess_flops, entries, s.k);
  }
  if (std::isfinite(s.widest)) {
    // neighbours lie in the same or the next level: a band of 2 widest
    const double band = std::min(s.n, 2 * std::max(1.0, s.widest));
    c.banded = c.ordering + cholesky_cost(s.n * band * band, s.n * band, s.k);
    const double w = std::min(s.n, std::max(1.0, s.widest));
    c.least_factor = cholesky_cost(w * w * w / 3, s.n + w * w / 2, s.k);
  }
  return c;
}

double cg_threads(double n, double k, double available) {
  const double most = std::floor(n * k / kCgThreadEntries);
  return most < kPricedThreads ? 1 : std::max(1.0, std::min(available, most));
}

double count_cost(double nnz, double factor_nnz) {
  return kCountCost * std::sqrt(nnz * std::max(nnz, factor_nnz));
}

double cholesky_cost(double flops, double factor_nnz, double k) {
  const bool supernodal = flops >= kSupernodalSwitch * factor_nnz;
  return (supernodal ? kSupernodalCost : kCholeskyCost) * flops +
         kFactorSolveCost * factor_nnz * k;
}

int factor_blas_threads(double flops) {
  return flops < kThreadedFactorFlops ? 1 : 0;
}

int dense_blas_threads(double n, double k, DenseFactor factor) {
  return dense_flops(n, k, factor) < kThreadedDenseFlops ? 1 : 0;
}

double lattice_width_max(double n) { return kLatticeWidth * std::sqrt(n); }

bool lattice_like_width(double widest, double n) {
  return widest <= lattice_width_max(n);
}

bool expander_levels(double widest, double rows) {
  return rows >= kExpanderRows && widest > kExpanderShare * rows;
}

bool cg_fits(const SolveShape& s) { return s.strict || s.tau <= kCgPromise; }

// Rounding leaves CG's residual a few times eps upper ||x|| from 0, which
// puts its reach at about 64 eps kappa in forward error; the caller's asked
// accuracy where that is within it. Outside the strict mode CG may promise
// no more than kCgPromise: where its reach is above that, but within 8 times
// the rounding floor of it, it is asked for that promise itself. Its test is
// on the residual recomputed from x, so it keeps the promise or does not
// stop, and a run that stalls short of it leaves the system to the exact
// methods.
double cg_accuracy(double asked, double kappa, bool strict) {
  const double reach = std::max(asked, 64 * kEps * kappa);
  if (strict || reach <= kCgPromise) return reach;
  return 8 * kEps * kappa <= kCgPromise ? kCgPromise : reach;
}

// The iterations an expander's CG run is expected to need.
double expander_iterations(const SolveShape& s, const SolveCosts& c) {
  if (c.bound_iterations <= kExpanderBound * c.probe) return c.probe;
  return std::min(c.bound_iterations,
                  c.probe * (1 + kExpanderSlowDegree / average_degree(s)));
}

double factor_cap(const SolveShape& s, double budget) {
  return std::min(kFactorMax,
                  std::max(4 * s.nnz, budget / (4.0 * s.k + 8)));
}

// A forest's factor is counted first. Dense where CG costs more in its probe
// alone, unless the graph is lattice-like (a small factor may then beat
// both). A lattice-like graph's well-conditioned system (its bound within
// the probe) goes straight to CG unless its breadth-first levels are so
// narrow (a path, a thin strip) that even the factor in their band costs
// less, or the iterations are so few and small (kSmallRun) that the whole
// factor costs less: counting a factor costs as much as those few
// iterations on graphs of a few thousand rows. A small expander whose dense
// solve costs less than both its guessed factor and a CG probe takes it
// straight away (a random graph of degree 10 at 150 to 300 rows); one whose
// guessed factor costs more than its expected CG run
// (expander_iterations()) goes to a CG probe before any factor is counted.
// Where CG cannot reach the dense solve's accuracy, a factor is counted
// first when the dense solve is well above the ordering's cost (a star or a
// tree factors with no fill at all), and taken where it is the cheaper. In
// the strict mode a condition bound too large for the asked forward
// accuracy sends a system to a small Cholesky factor where there is one:
// its solution is a fixed function of A and B, while the iterative one then
// varies with its start by up to the asked tolerance (enough to keep a
// reweighting loop from settling).
Plan open_plan(const SolveShape& s, const SolveCosts& c) {
  Plan p;
  const bool chooses = s.method == Method::Auto;
  if (chooses && s.forest) {
    // a forest factors leaves first without fill: its factor is counted
    // for the price of its ordering, and beats CG on all but the smallest
    // systems (a star of 4000 rows: 1.3 ms against 1.8 for 5 iterations)
    p.opening = Opening::CountFactor;
    p.factor_cap = factor_cap(s, kInf);
  } else if (chooses && !s.planar && !cg_fits(s)) {
    const bool count = c.dense > 4 * c.ordering;
    p.opening = count ? Opening::CountFactor : Opening::Dense;
    if (count) p.factor_cap = factor_cap(s, c.dense);
  } else if (chooses && !s.planar && c.per_iteration * c.probe >= c.dense) {
    p.opening = Opening::Dense;
  } else if (chooses && s.strict && !(s.tau <= s.asked) &&
             s.n <= kAccurateRows) {
    p.opening = Opening::AccurateFactor;
    p.factor_cap = kAccurateFactor;
  } else if (chooses && s.planar && cg_fits(s) && std::isfinite(s.widest) &&
             c.bound_iterations <= c.probe &&
             c.banded > c.bound_iterations * c.per_iteration &&
             (s.expander || c.bound_iterations * c.per_iteration > kSmallRun)) {
    // well conditioned, and a factor could only win in a narrow band or on
    // a small graph
    p.opening = Opening::CgProbe;
  } else if (chooses && s.planar && s.expander && std::isfinite(c.dense) &&
             c.dense <= std::min(c.guessed, cg_fits(s) ? c.probe * c.per_iteration
                                                        : kInf)) {
    // a small expander whose dense solve costs less than its guessed factor
    // and a probe of CG (the expected run errs on the long side at degree
    // 10: 56 iterations against 40 at 500 rows, where CG beat the dense
    // solve by 0.95 ms to 1.19)
    p.opening = Opening::Dense;
  } else if (chooses && s.planar && s.expander && cg_fits(s) &&
             c.guessed > expander_iterations(s, c) * c.per_iteration) {
    // an expander whose factor would cost more than its expected run
    p.opening = Opening::CgProbe;
  } else if (chooses && s.planar && !s.expander && cg_fits(s) &&
             s.nnz > kCountCached && std::isfinite(c.least_factor) &&
             c.banded > c.bound_iterations * c.per_iteration &&
             c.count + c.least_factor >
                 kPlanarProbeShare * c.bound_iterations * c.per_iteration) {
    // a graph too large for its count to stay in cache, whose factor in
    // the band of its levels does not beat CG's bound, and whose count with
    // the least factor its levels allow would cost more than the share of
    // CG's bound that planar_step() asks of a factor: the CG probe's rate
    // decides first whether a factor is worth counting (a random geometric
    // graph of 10^6 rows on two cores: its count took 2.2 s, and the
    // factor 3.3 to 5.5 in all, against 2.7 to 3.9 s for all of CG; a
    // square lattice of 10^6 rows, whose factor CG beat by the bound,
    // counted it for 0.4 s of the 2.1 the solve took on two cores)
    p.opening = Opening::CgProbe;
  } else if (chooses && s.planar) {
    p.opening = Opening::CountFactor;
    p.factor_cap = factor_cap(
        s, std::min(cg_fits(s) ? c.bound_iterations * c.per_iteration : kInf,
                    c.dense));
  } else if (chooses) {
    p.opening = Opening::CgProbe;
  } else if (s.method == Method::Cholesky) {
    p.opening = Opening::Cholesky;
    p.factor_cap = factor_cap(s, kInf);
  } else {
    p.opening = Opening::Cg;
  }
  p.probe_iterations = chooses ? c.probe : kMaxIterations;
  return p;
}

double first_run_iterations(const Plan& p, const FactorCount& f,
                            bool probing) {
  return f.fits && !probing ? kMaxIterations : p.probe_iterations;
}

bool accurate_factor_fits(const FactorCount& f) {
  return f.fits && f.flops <= kAccurateFlops;
}

// CG where even its bound is cheaper than the factor (or the dense solve);
// the factor where it costs well under that bound; in between a short run
// of CG, whose rate then decides (the bound is tight on lattices but can be
// twice the iterations needed on random geometric graphs).
PlanarStep planar_step(const SolveShape& s, const SolveCosts& c,
                       const FactorCount& f) {
  if (!cg_fits(s)) return PlanarStep::Factor;
  const double chol = f.fits ? cholesky_cost(f.flops, f.nnz, s.k) : kInf;
  const double alt = std::min(chol, c.dense);
  const double cg = c.bound_iterations * c.per_iteration;
  if (cg < alt) return PlanarStep::Cg;
  if (alt > kPlanarProbeShare * cg) return PlanarStep::CgProbe;
  return PlanarStep::Factor;
}

// A factor is counted only when the work left (or the dense solve) is well
// above the ordering's own cost (an expander's: the count of its guessed
// factor), and, where the dense solve is there to fall back on, only when
// the run is less than a third of its way: counting a factor of an
// expander costs far more than a lattice's ordering (its symbolic analysis
// grows with the fill; 9 ms against 10 ms for all of CG on a random graph
// of 4000 rows), and where such a factor beat CG at all it was by less
// than that.
double probe_factor_budget(const SolveShape& s, const SolveCosts& c,
                           double done, double remaining) {
  if (!s.strict && remaining <= 2 * done) return 0;
  const double budget = std::min(remaining * c.per_iteration, c.dense);
  // an expander's factor is not counted where its guess costs more than
  // the work left (after a probe on a random graph of degree 4 and 4000
  // rows at lambda = 100, the count cost 3 ms before CG went on, 12.5 ms)
  if (std::isfinite(c.guessed) && c.guessed > budget) return 0;
  return budget > 4 * c.ordering ? budget : 0;
}

// Go on where the work left is no more than the alternative's, up to what
// the alternative would cost (at least twice the predicted iterations).
double probe_continue_to(const SolveShape& s, const SolveCosts& c,
                         const FactorCount& f, double done,
                         double remaining) {
  const double chol = f.fits ? cholesky_cost(f.flops, f.nnz, s.k) : kInf;
  const double alt = std::min(chol, c.dense);
  if (!(remaining * c.per_iteration <= alt)) return 0;
  const double extra = std::max(2 * remaining, std::isfinite(alt)
                                                   ? alt / c.per_iteration
                                                   : kInf);
  return std::isfinite(extra) ? done + std::floor(extra) + 10 : kMaxIterations;
}

bool takes_cholesky(const SolveShape& s, const SolveCosts& c,
                    const FactorCount& f) {
  return f.fits && (s.method != Method::Auto ||
                    cholesky_cost(f.flops, f.nnz, s.k) <= c.dense);
}

}  // namespace tarnwick

// The cost model's estimates for a system of n rows, nnz stored entries and
// k right-hand sides solved to the accuracy tau, with the condition bound
// `jacobi` (Inf when none), strict (no dense solve) or not, on a
// lattice-like graph or not; and the Cholesky cost of a factor with
// `factor_flops` and `factor_nnz` (0 for none).
// "opening" names how the plan of a solve with the method chosen and the
// forward error `asked` begins; "planar_step" what a lattice-like graph's
// solve does once that factor is counted; "lattice_like" whether a graph
// whose widest breadth-first level holds `widest` rows counts as one;
// "cg_accuracy" the forward error the iterative solve is asked for on a
// system of condition bound `kappa` (NA when none is given);
// "expander_levels" whether such a level marks an expander where the graph
// is one component of n rows. `forest`: the graph is a forest; `expander`:
// its levels mark an expander, whose guessed factor has `guess_nnz`
// entries (besides its diagonal) and `guess_flops` flops (NA for none);
// "guessed" is that factor's cost, counted and made, "count" the cost of
// counting a factor of `factor_nnz` entries, "factor_blas_threads" the
// most BLAS threads its factorisation and solves take (0: no limit),
// "dense_blas_threads" the same for the dense solve of the system, and
// "probe_factor_budget" the budget of a factor counted after `done` CG
// iterations with `remaining` to go (0 for none; NA where `remaining` is).
// `threads`: those the solve may run on; "cg_threads" the ones its CG
// iterations are priced on, "count_first" the price of counting a factor
// before its size is known, "least_factor" the least factor the levels
// allow, made without its count.
// [[Rcpp::export]]
Rcpp::List rnc_solve_costs(double n, double nnz, double k, double tau,
                           double jacobi, bool strict, bool planar,
                           double factor_flops = 0, double factor_nnz = 0,
                           double asked = 1e-12, double widest = NA_REAL,
                           double kappa = NA_REAL, bool forest = false,
                           bool expander = false, double guess_nnz = NA_REAL,
                           double guess_flops = NA_REAL, double done = 0,
                           double remaining = NA_REAL, double threads = 1) {
  if (!(n >= 0) || !(nnz >= 0) || !(k >= 1) || !(tau > 0 && tau < 1)) {
    throw std::invalid_argument(
        "rnc_solve_costs(): n and nnz must be >= 0, k >= 1 and tau in (0, 1)");
  }
  tarnwick::SolveShape s;
  s.n = n;
  s.nnz = nnz;
  s.k = k;
  s.tau = tau;
  s.jacobi = jacobi;
  s.strict = strict;
  s.planar = planar;
  s.forest = forest;
  s.expander = expander;
  if (!R_IsNA(widest)) s.widest = widest;
  if (!R_IsNA(guess_nnz)) s.guess_nnz = guess_nnz;
  if (!R_IsNA(guess_flops)) s.guess_flops = guess_flops;
  s.asked = asked;
  s.threads = tarnwick::cg_threads(n, k, threads);
  const tarnwick::SolveCosts c = tarnwick::solve_costs(s);
  static const char* const openings[] = {"dense", "accurate_factor",
                                         "count_factor", "cg_probe", "cg",
                                         "cholesky"};
  const tarnwick::Plan plan = tarnwick::open_plan(s, c);
  static const char* const steps[] = {"factor", "cg_probe", "cg"};
  const tarnwick::FactorCount counted{factor_nnz > 0, factor_nnz, factor_flops};
  return Rcpp::List::create(
      Rcpp::Named("opening") = openings[static_cast<int>(plan.opening)],
      Rcpp::Named("planar_step") =
          steps[static_cast<int>(tarnwick::planar_step(s, c, counted))],
      Rcpp::Named("lattice_like") =
          R_IsNA(widest) ? Rcpp::LogicalVector::create(NA_LOGICAL)
                         : Rcpp::LogicalVector::create(
                               tarnwick::lattice_like_width(widest, n)),
      Rcpp::Named("expander_levels") =
          R_IsNA(widest) ? Rcpp::LogicalVector::create(NA_LOGICAL)
                         : Rcpp::LogicalVector::create(
                               tarnwick::expander_levels(widest, n)),
      Rcpp::Named("per_iteration") = c.per_iteration,
      Rcpp::Named("dense") = c.dense, Rcpp::Named("probe") = c.probe,
      Rcpp::Named("bound_iterations") = c.bound_iterations,
      Rcpp::Named("ordering") = c.ordering, Rcpp::Named("banded") = c.banded,
      Rcpp::Named("cholesky") =
          tarnwick::cholesky_cost(factor_flops, factor_nnz, k),
      Rcpp::Named("guessed") = c.guessed,
      Rcpp::Named("count_first") = c.count,
      Rcpp::Named("least_factor") = c.least_factor,
      Rcpp::Named("cg_threads") = s.threads,
      Rcpp::Named("count") = tarnwick::count_cost(nnz, factor_nnz),
      Rcpp::Named("factor_blas_threads") =
          tarnwick::factor_blas_threads(factor_flops),
      Rcpp::Named("dense_blas_threads") = tarnwick::dense_blas_threads(n, k),
      Rcpp::Named("probe_factor_budget") =
          R_IsNA(remaining)
              ? NA_REAL
              : tarnwick::probe_factor_budget(s, c, done, remaining),
      Rcpp::Named("cg_accuracy") =
          R_IsNA(kappa) ? NA_REAL : tarnwick::cg_accuracy(asked, kappa, strict));
}
