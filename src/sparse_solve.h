// The sparse solve engine shared by its files: compressed-column views, the
// diagonal-dominance certificate, the block conjugate gradients, the solve
// options, and the model reductions that the sparse-input entries call. All
// of it lives in namespace tarnwick; tarnwick.h declares what the rest of the
// package calls (sparse_solve).
#ifndef TARNWICK_SPARSE_SOLVE_H
#define TARNWICK_SPARSE_SOLVE_H

#include "big_memory.h"
#include "tarnwick.h"

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

using arma::uword;

// The compressed-column arrays of Armadillo's sparse matrices are read as
// int arrays.
static_assert(sizeof(uword) == sizeof(int), "32-bit Armadillo indices");

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Largest certified condition bound: two backward-stable solves of such a
// system agree to about 1e6 eps, well under 1e-9.
constexpr double kKappaMax = 1e6;
// Relative forward error asked of the iterative solver.
constexpr double kForwardTol = 1e-12;
// Most forward error the iterative solver may promise where a dense solve
// could be taken instead.
constexpr double kCgPromise = 1e-10;
// Relative residual asked of it where no eigenvalue bound is known.
constexpr double kResidualTol = 1e-12;
// Most trailing rows set apart as a dense border around a certified block.
constexpr uword kBorderMax = 256;

// A system shown singular from its pattern: a connected block of rows none
// of which has a diagonal entry above the sum of its off-diagonal entries
// (for a fit, a network component that carries no positive weight). It
// reaches R as an error of class "tarnwick::SingularSystem", which the R
// code tells apart by that class.
// A row of a Laplacian whose sum is within this share of its diagonal has
// no excess beyond its edges: the sum is rounding, which is some 1e-16 of
// the diagonal per entry.
constexpr double kExcessRounding = 1e-12;

class SingularSystem : public std::invalid_argument {
 public:
  SingularSystem(const std::string& what, arma::uword row)
      : std::invalid_argument(what), row(row) {}
  arma::uword row;  // a row of the singular block, 0-based
};

// Numbers as messages show them.
std::string num(double v);
std::string num(uword v);

// A square matrix in compressed-column form over borrowed arrays (0-based,
// row indices increasing within each column).
struct CscView {
  uword n = 0;
  const int* p = nullptr;
  const int* i = nullptr;
  const double* x = nullptr;
  uword nnz() const { return n ? static_cast<uword>(p[n]) : 0; }
};

// The same with its own arrays (in huge pages when large).
struct Csc {
  uword n = 0;
  BigVector<int> p, i;
  BigVector<double> x;
  CscView view() const { return {n, p.data(), i.data(), x.data()}; }
};

// A view of an Armadillo sparse matrix's arrays, and a transposed copy.
CscView view_of(const arma::sp_mat& A);
Csc transpose(const CscView& A);

// What one O(nnz) scan of a square sparse matrix shows. The bounds describe
// the leading block (rows and columns 0 .. lead-1); rows after it form a
// dense border that is eliminated separately.
struct Certificate {
  std::string fault;     // a non-finite entry, else empty
  double asym = 0;       // 1-norm of (A - A')/2 over the 1-norm of A
  double norm1 = 0;      // 1-norm of A
  bool weak = false;     // a_ii >= sum_j |a_ij| in every row
  bool strict = false;   // the leading block is strictly dominant
  uword lead = 0;
  double margin = 0;     // min over the block of a_ii - sum_j |a_ij|
  double upper = 0;      // max over the block of a_ii + sum_j |a_ij|
  double jacobi = kInf;  // bound on the condition of the Jacobi-scaled block
  double kappa() const { return strict ? upper / margin : kInf; }
};

// Eigenvalue and condition bounds of A from one scan; up to border_max
// trailing rows may be set apart (spd_certificate.cpp).
Certificate certify(const CscView& A, uword border_max, bool symmetric);
// A row of a block of A with no strictly dominant row, or n.
uword singular_block(const CscView& A);
// Whether A equals its transpose to the relative tolerance rel, entry for
// entry when rel is 0 (stored zeros aside), without a copy of A
// (symmetry.cpp); symmetric_in_blocks is the same test with its blocks of
// columns and its batch of entries given, for tests.
bool symmetric_within(const CscView& A, double rel);
bool symmetric_in_blocks(const CscView& A, double rel, uword block, std::size_t batch);
// The diagonal of A, its row sums and the range of its entries off the
// diagonal (min infinite and max minus infinite when there are none), in
// one pass. For an A known to be exactly symmetric the row sums are taken
// as its column sums, in a pass in order (the same values added in the
// same order) rather than one that adds to rows in the graph's order.
void network_scan(const CscView& A, arma::vec& diag, arma::vec& sums,
                  double& off_min, double& off_max, bool symmetric = false);
// How the rows of a network matrix balance, from its diagonal and row sums
// (network_scan()): each row sum is judged on the size of its diagonal,
// |a_ii| (the smallest positive number where that is 0); within 1e-8 of it
// the sum is rounding of a Laplacian's 0, beyond it a real excess or deficit.
struct RowBalance {
  arma::vec excess;           // the sums above 1e-8 of the diagonal, else 0
  bool any_excess = false;    // some row has an excess
  uword below = 0;            // 1 + the first row below -1e-8 of its diagonal, or 0
  double below_sum = 0;       // that row's sum
  uword unbalanced = 0;       // 1 + the first row beyond 1e-8 either way, or 0
  double unbalanced_sum = 0;  // that row's sum
  bool rounding = false;      // a row whose sum is rounding but not 0 to the last bits
                              // (beyond 1e-14 of the diagonal, within 1e-8)
  bool unit_diagonal = true;  // every diagonal entry 1 to 1e-8, or 0
};
RowBalance row_balance(const arma::vec& diag, const arma::vec& sums);
// Parts of a network matrix A (network_parts.cpp): its entries off the
// diagonal that are not zero, or for an adjacency matrix its Laplacian
// D - A (A's diagonal ignored, D the row sums of the rest, no zero stored).
// Making the writer counts the part's entries (size()); fill() then writes
// its column pointers (n + 1), row indices and values (that many) into the
// caller's arrays. A's arrays must outlive the writer.
enum class NetworkPart { OffDiagonal, Laplacian };
class NetworkPartWriter {
 public:
  // `symmetric`: A is known to be exactly symmetric, so that the degrees
  // are its column sums, read in order.
  NetworkPartWriter(const CscView& A, NetworkPart part, bool symmetric = false);
  double size() const { return size_; }
  void fill(int* p, int* i, double* x) const;

 private:
  CscView A_;
  std::vector<double> degree_;  // the Laplacian's diagonal
  double size_ = 0;
};

// Jacobi-preconditioned block conjugate gradients for A X = B, resumable
// (block_cg.cpp): `rows` holds A's rows as columns (A when symmetric, else
// A'); a column is done at the relative forward error tau when margin > 0
// (a lower bound on A's eigenvalues), else at the relative residual tau.
// B is read again at the end and must outlive the solver.
class BlockCg {
 public:
  BlockCg(const CscView& rows, const arma::mat& B, const arma::mat* start,
          double margin, double tau);
  ~BlockCg();
  // Iterates until every column is done or `until` iterations in all; true
  // when done.
  bool run(uword until, bool verbose);
  // Iterations still needed at the rate seen so far (infinite when none).
  double remaining() const;
  uword iterations() const;
  // Whether a direction of non-positive curvature was met.
  bool breakdown() const;
  // The solution; the solver's work space is given back, and it is then
  // done (call once, last).
  arma::mat solution();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The most BLAS threads a Cholesky factorisation of `flops` flops, and its
// solves, should take: 1 for a small one, else 0 (as many as the BLAS has).
int factor_blas_threads(double flops);
// The dense solve's factor: Cholesky for a system shown symmetric positive
// definite, else LU (the general solve, with twice the flops).
enum class DenseFactor { Cholesky, Lu };
// The most BLAS threads the dense solve of an n x n system with k
// right-hand sides should take (1 or 0, as above).
int dense_blas_threads(double n, double k,
                       DenseFactor factor = DenseFactor::Cholesky);

// The sparse Cholesky factor of A (n x n, its lower triangle read; A's
// arrays must outlive it), under a fill-reducing ordering
// (sparse_factor.cpp). Making it orders A and counts the factor's entries
// and flops; factorise() computes it, supernodal where that pays, and is
// false at a non-positive pivot; solve() then solves A X = B. The ordering
// and symbolic analysis of the last pattern factorised are kept, and a
// factor of a matrix whose lower triangle has exactly that pattern (the
// steps of a reweighted fit, the lambdas of a search) takes them instead
// of analysing again (reused()); release_analyses() lets them go.
class SparseFactor {
 public:
  explicit SparseFactor(const CscView& A);
  ~SparseFactor();
  double nnz() const { return nnz_; }
  double flops() const { return flops_; }
  bool supernodal() const { return supernodal_; }
  bool reused() const;
  bool factorise();
  arma::mat solve(const arma::mat& B) const;
  // log|A| from the factor made by factorise().
  double log_determinant() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  double nnz_ = 0, flops_ = 0;
  bool supernodal_ = false;
  // The kept factor of this one's analysis, taken from the keeping (null
  // where there is none; one of another analysis is let go).
  std::unique_ptr<SparseFactor> take_kept() const;
  // The most BLAS threads its factorisation and solves take (0: no limit);
  // a simplicial factor makes no BLAS calls and is left alone.
  int blas_threads() const {
    return supernodal_ ? factor_blas_threads(flops_) : 0;
  }
};
void release_analyses();
// While a FactorKeeping lives (the loop of a reweighted fit), the last
// Cholesky factor a solve made is kept (keep_factor()), and the next
// supernodal factor of its pattern is computed in its place (CHOLMOD's
// numeric refactorisation, in memory already in use) instead of in new
// memory; the last keeping to end lets it go.
class FactorKeeping {
 public:
  FactorKeeping();
  ~FactorKeeping();
  FactorKeeping(const FactorKeeping&) = delete;
  FactorKeeping& operator=(const FactorKeeping&) = delete;
};
void keep_factor(std::unique_ptr<SparseFactor> f);

// What a solve did; shown by rnc_sparse_solve.
struct Report {
  std::string method;
  bool iterative = false;  // solved by conjugate gradients, to a tolerance
  uword iterations = 0;
  double kappa = kInf;
  double factor_nnz = 0;
  double factor_flops = 0;
  bool supernodal = false;  // the factor was laid out in supernodes
  // log|A| where the solve made a Cholesky factor of A, else NaN
  double logdet = std::numeric_limits<double>::quiet_NaN();
};

// The method of a solve: chosen by estimated cost, or forced.
enum class Method { Auto, Dense, Cg, Cholesky };
// What a solve may do with a system it cannot solve sparsely: fall back to
// the dense LAPACK solve, or (Strict) nothing densified, failures errors.
enum class Policy { DenseFallback, Strict };
// The names R uses for the methods ("auto", "dense", "cg", "cholesky").
Method method_named(const std::string& name);

struct Options {
  Method method = Method::Auto;
  Policy policy = Policy::DenseFallback;
  bool verbose = false;
  double tol = kForwardTol;     // forward error asked of the iterative solve
  bool symmetric = false;       // the caller has checked the symmetry
  const arma::mat* start = nullptr;  // first guess for the iterative solve
};

// The cost model (solve_cost.cpp): what is known of a system before it is
// solved, the estimated costs of the methods in sparse-kernel flops, and the
// plan of the solve drawn from them. All of it is pure: the solve measures
// (the graph's shape, a factor's size, the rate of a short iterative run)
// and the functions below decide.
struct SolveShape {
  double n = 0, nnz = 0, k = 1;  // rows, stored entries, right-hand sides
  double tau = kResidualTol;     // accuracy asked of the iterative solve
  double jacobi = kInf;          // condition bound of the Jacobi-scaled system
  bool strict = false;           // no dense solve allowed
  bool planar = false;           // a lattice-like graph
  double widest = kInf;          // its widest breadth-first level
  bool expander = false;         // that level marks an expander
  // On an expander, the factor its levels suggest: the rows of each
  // component's widest level in the graph's 3-core as a dense trailing
  // block (entries and flops; infinite when not known).
  double guess_nnz = kInf, guess_flops = kInf;
  bool forest = false;           // a forest (a factor without fill)
  Method method = Method::Auto;  // the method, when one is forced
  double asked = kForwardTol;    // forward error the caller asks for
  // Threads the conjugate gradients' products are priced on (cg_threads()).
  double threads = 1;
};
struct SolveCosts {
  double per_iteration = 0;     // one block conjugate-gradient iteration
  double dense = kInf;          // the dense solve (infinite when not allowed)
  double probe = 0;             // iterations a well-conditioned system needs
  double bound_iterations = 0;  // iterations the condition bound allows
  // A fill-reducing ordering (on an expander with a guessed factor, at
  // least the count of that factor).
  double ordering = 0;
  // The factor in the band that the breadth-first levels give, counted and
  // made: a bound on what the ordering finds (infinite where the levels are
  // not known).
  double banded = kInf;
  // On an expander, the factor its levels suggest, counted and made
  // (infinite where there is no guess).
  double guessed = kInf;
  // Counting a factor of this graph, before its size is known: at least its
  // ordering's pass over the stored entries, dearer per entry the larger the
  // graph.
  double count = 0;
  // Made without its count, the least factor the breadth-first levels
  // suggest: the widest level as its only fill, a dense block (infinite
  // where the levels are not known).
  double least_factor = kInf;
};
SolveCosts solve_costs(const SolveShape& s);

// What the plan of a solve of A (certified as c) with k right-hand sides
// reads: its size, the accuracy asked and, where the method is chosen, the
// graph's shape (solve_shape.cpp).
SolveShape measured_shape(const CscView& A, const Certificate& c,
                          const Options& o, uword k);
// The threads the conjugate gradients' products of an n-row system with k
// right-hand sides are priced on when `available` may run: as many as the
// solver takes (one for each 2^19 rows times columns), but one for every
// system too small for four of them, so that the plan of such a system is
// the same whatever the thread count.
double cg_threads(double n, double k, double available);
// The iterations an expander's CG run is expected to need: a probe, or a
// few where its condition bound is far beyond one, the more the sparser it
// is.
double expander_iterations(const SolveShape& s, const SolveCosts& c);
// Counting a factor of `factor_nnz` entries of a matrix of `nnz` stored
// entries: its ordering and symbolic analysis.
double count_cost(double nnz, double factor_nnz);
// A Cholesky factorisation of `flops` and a factor of `factor_nnz` entries,
// with its solves for k right-hand sides.
double cholesky_cost(double flops, double factor_nnz, double k);
// Whether the widest level of a breadth-first search, over n rows, marks a
// lattice-like graph.
bool lattice_like_width(double widest, double n);
// The widest level a lattice-like graph of n rows may have.
double lattice_width_max(double n);
// Whether a breadth-first level of `widest` rows in a component of `rows`
// rows marks an expander (a random or social graph, a block model), whose
// levels grow geometrically, where a lattice's hold about one over the
// square root of its rows.
bool expander_levels(double widest, double rows);
// The widest breadth-first level of a graph, and whether it marks an
// expander (spd_solve.cpp).
struct Levels {
  double widest = 0;
  bool expander = false;
  // the sums over components of w^2 / 2 and w^3 / 3, w the rows of the
  // widest level of each, or those of them in a given set (a lower bound
  // where the search stopped early)
  double guess_nnz = 0, guess_flops = 0;
};

// How a solve begins.
enum class Opening {
  Dense,           // the dense solve, nothing else tried
  AccurateFactor,  // a small Cholesky factor for its fixed accuracy, else CG
  CountFactor,     // count the factor first, then the cheapest of CG (where
                   // it is accurate enough), the factor and the dense solve
  CgProbe,         // a short CG run whose rate decides the rest
  Cg,              // CG to the end (forced)
  Cholesky         // Cholesky (forced)
};
// What can be known of a Cholesky factor before it is made.
struct FactorCount {
  bool fits = false;  // counted in full under its cap
  double nnz = 0, flops = 0;
};
struct Plan {
  Opening opening = Opening::Dense;
  double factor_cap = kInf;        // entries a factor may be counted to
  double probe_iterations = 0;     // CG iterations before the first choice
};
// Whether CG can reach the accuracy of the dense solve.
bool cg_fits(const SolveShape& s);
// The forward error asked of the iterative solve of a system whose condition
// bound is kappa, when the caller asks for `asked`.
double cg_accuracy(double asked, double kappa, bool strict);
Plan open_plan(const SolveShape& s, const SolveCosts& c);
// The cap of a factor counted when the work it must beat is `budget`.
double factor_cap(const SolveShape& s, double budget);
// Iterations of the first CG run: to the end where a factor was counted,
// unless the run is a probe.
double first_run_iterations(const Plan& p, const FactorCount& f,
                            bool probing = false);
// The small factor taken for accuracy alone: within its flop limit.
bool accurate_factor_fits(const FactorCount& f);
// After a factor is counted (a lattice-like graph, or a system CG cannot
// solve accurately enough): the factor (or, when it does not fit, the dense
// solve), a CG probe whose rate decides, or CG.
enum class PlanarStep { Factor, CgProbe, Cg };
PlanarStep planar_step(const SolveShape& s, const SolveCosts& c,
                       const FactorCount& f);
// After the CG probe of `done` iterations, with `remaining` more predicted
// by its rate: the budget to count a factor under (0: none worth counting),
// and then how many iterations to go on to in all (0: stop and take the
// alternative).
double probe_factor_budget(const SolveShape& s, const SolveCosts& c,
                           double done, double remaining);
double probe_continue_to(const SolveShape& s, const SolveCosts& c,
                         const FactorCount& f, double done,
                         double remaining);
// Whether a counted factor is taken in the end.
bool takes_cholesky(const SolveShape& s, const SolveCosts& c,
                    const FactorCount& f);

// The solves (spd_solve.cpp). solve_strict: nothing densified, and a system
// not shown symmetric positive definite is an error. solve_certified: a
// certified system sparsely (or by its dense Cholesky factor where that is
// the cheaper), anything else by the LAPACK solve.
arma::mat solve_strict(const CscView& A, const arma::mat& B, const Options& o,
                       Report* rep = nullptr);
arma::mat solve_certified(const arma::sp_mat& A, const arma::mat& B,
                          const Options& o, Report* rep);
// The plan of solve_strict for A (n x n, exactly symmetric) with k
// right-hand sides, without the solve: the Cholesky factor of A, counted
// but not made, where the plan opens with a factor and takes it; null where
// it opens with conjugate gradients (whose rate, seen in a run, may still
// lead to a factor).
std::unique_ptr<SparseFactor> planned_factor(const CscView& A, uword k,
                                             const Options& o);
// The LAPACK solve of A X = B, its memory asked for first (the dense
// fallback of every solve, and the node system of a dense weight matrix).
arma::mat dense_solve(const arma::mat& A, const arma::mat& B);
// Options of the fits' solves.
Options fit_options(bool verbose);

// The dispatch of every model's solves by o.policy: Strict as solve_strict,
// DenseFallback as sparse_solve (certified systems sparsely, others by the
// LAPACK solve).
arma::mat solve_spd(const CscView& A, const arma::mat& B, const Options& o,
                    Report* rep = nullptr);

// The Gaussian model (rnc_gaussian.cpp).
// diag(d) + lambda L (L m x m, row indices sorted) as its own matrix.
Csc shifted(const CscView& L, const arma::vec& d, double lambda);
// The same over L's own pattern where L stores every diagonal entry (only
// the values are new), else as the copy above.
struct Shifted {
  CscView pattern;       // L's arrays, borrowed, when x holds the values
  BigVector<double> x;
  Csc own;               // the copy, when L lacks a diagonal entry
  CscView view() const {
    return pattern.n ? CscView{pattern.n, pattern.p, pattern.i, x.data()}
                     : own.view();
  }
};
Shifted shifted_over(const CscView& L, const arma::vec& d, double lambda);
// A M for A (rows x n, compressed columns) and M (n x c).
arma::mat csc_times(const CscView& A, uword rows, const arma::mat& M);
// 0, 1, ..., n - 1: every observation its own node.
arma::uvec identity_nodes(uword n);
// How the n observations meet the m nodes: the node of each observation
// (0-based) with its weight (Z an indicator, W = diag(w)), or in general a
// sparse Z (n x m) and W (n x n), held by reference. A W with mostly
// non-zero entries is held dense: its products are dense ones and the node
// system Z'W Z + lambda L is solved densely.
class Design {
 public:
  Design(arma::uvec node, arma::vec w, uword m);
  Design(const arma::sp_mat& Z, const arma::sp_mat& W);
  Design(const arma::sp_mat& Z, const arma::mat& W);
  bool general() const { return Z != nullptr; }
  bool dense() const { return Wd != nullptr; }
  uword nodes() const { return m; }
  // Z'W M (m x c).
  arma::mat sums(const arma::mat& M) const;
  // Z'W [A, B], without joining A and B in the indicator form.
  arma::mat sums(const arma::mat& A, const arma::mat& B) const;
  // Indicator form only: the weighted node means [Vy, V] (m x (k + p)) of
  // Y and X with the node weights c = diag(Z'W Z), into `means`; 0 at a
  // node without weight.
  void node_means(const arma::mat& X, const arma::mat& Y, const arma::vec& c,
                  arma::mat& means) const;
  // Indicator form only: with the node means [Vy, V] (m x (k + p)) and
  // Xc = X - Z V, Yc = Y - Z Vy, adds Xc'W Xc to G (p x p) and Xc'W Yc to
  // R (p x k), a block of observations at a time.
  void add_centred(const arma::mat& X, const arma::mat& Y,
                   const arma::mat& means, arma::mat& G, arma::mat& R) const;
  // W'M (n x c).
  arma::mat weighted(const arma::mat& M) const;
  // Z a (n x c): each observation's node intercept.
  arma::mat expand(const arma::mat& a) const;
  // The general form's Z and Z'W Z.
  const arma::sp_mat& z() const { return *Z; }
  const arma::sp_mat& gram() const { return C; }
  // For a dense W: the node system Z'W Z + lambda L (L m x m), dense.
  arma::mat node_system(const CscView& L, double lambda) const;

 private:
  void add_sums(const arma::mat& M, arma::mat& out, uword first) const;
  arma::uvec node;
  arma::vec w;
  uword m = 0;
  const arma::sp_mat* Z = nullptr;
  const arma::sp_mat* W = nullptr;
  const arma::mat* Wd = nullptr;
  arma::sp_mat ZtW, C;  // Z'W and Z'W Z of the general form
};
// theta = (alpha (m x k) over beta (p x k)) of the fit on the network L
// (m x m) with penalty Q (p x p); the solution of the node system goes to
// *solved when asked for, what the solve did to *rep, and the reduced
// coefficient block G (p x p, of NodeReduction) to *gram. With o.symmetric
// (L known symmetric) and the indicator form, the elimination avoids
// cancellation.
arma::mat fit_nodes(const Design& d, const arma::mat& X, const arma::mat& Y,
                    const CscView& L, const arma::mat& Q, double lambda,
                    const Options& o, arma::mat* solved = nullptr,
                    Report* rep = nullptr, arma::mat* gram = nullptr);
// The node system of the fit of d on L with penalty Q, as fit_nodes()
// eliminates the intercepts: S = (Z'WZ + lambda L)^-1 Z'WX (m x p) and the
// reduced coefficient block G = X'WX + Q - X'WZ S (p x p, symmetric),
// formed without that difference's cancellation.
struct NodeReduction {
  arma::mat S, G;
};
NodeReduction node_reduction(const Design& d, const arma::mat& X, const CscView& L,
                             const arma::mat& Q, double lambda, const Options& o,
                             Report* rep = nullptr);
// Unweighted path over the nodes, the part shared by all steps: the
// eliminated system with T = G without Q = V diag(d) V' and g = V'R; S
// holds SY (one column) then SX.
struct PathBasis {
  arma::mat S, V;
  arma::vec d, g;
};

// o.start, when given, is a first guess for S (m x (1 + p)); what the solve
// did goes to *rep when asked for.
PathBasis path_basis(const Design& d, const arma::mat& X, const arma::mat& Y,
                     const CscView& L, double lambda, const Options& o,
                     Report* rep = nullptr);
void path_steps(const PathBasis& b, const arma::uvec& node,
                const std::function<arma::vec(uword)>& gamma_at, arma::mat& a,
                arma::mat& beta, arma::mat* alpha);
// Intercepts of new nodes (nn x K) from the training intercepts alpha
// (n x K) through the new-new block L22 (nn x nn) and the new-training block
// L21 (nn x n) of the joint Laplacian: the minimiser of the network penalty
// with the training intercepts held, -L22^-1 L21 alpha.
arma::mat carry_intercepts(const CscView& L22, const CscView& L21,
                           const arma::mat& alpha, const Options& o);

}  // namespace tarnwick

#endif  // TARNWICK_SPARSE_SOLVE_H
