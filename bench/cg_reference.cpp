// Eigen's Jacobi-preconditioned conjugate gradients on a symmetric dgCMatrix
// A (n x n) and a dense B (n x k), the yardstick of bench-cg.R, and the
// reference solution its errors are measured against.
// [[Rcpp::depends(RcppEigen)]]
// [[Rcpp::plugins(openmp)]]
#include <RcppEigen.h>

#include <stdexcept>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

typedef Eigen::Map<Eigen::SparseMatrix<double>> MapSp;
typedef Eigen::Map<Eigen::MatrixXd> MapMat;
// Lower|Upper reads the whole of A, which Eigen then takes row by row (its
// product with a vector runs on the OpenMP threads).
typedef Eigen::ConjugateGradient<Eigen::SparseMatrix<double>,
                                 Eigen::Lower | Eigen::Upper,
                                 Eigen::DiagonalPreconditioner<double>>
    Cg;

// Threads for both solvers: Eigen's and the OpenMP runtime's that the
// package's solver shares.
// [[Rcpp::export]]
void set_threads(int threads) {
#ifdef _OPENMP
  omp_set_num_threads(threads);
#endif
  Eigen::setNbThreads(threads);
}

// [[Rcpp::export]]
int eigen_threads() { return Eigen::nbThreads(); }

// A X = B one column at a time, column j stopped at the relative residual
// tol[j]. Returns X and the iterations of every column.
// [[Rcpp::export]]
Rcpp::List eigen_cg_columns(const MapSp A, const MapMat B,
                            Rcpp::NumericVector tol) {
  if (tol.size() != B.cols()) {
    throw std::invalid_argument("tol must have one value per column of B");
  }
  Cg cg;
  cg.setMaxIterations(100000);
  cg.compute(A);
  Eigen::MatrixXd X(B.rows(), B.cols());
  Rcpp::NumericVector its(B.cols());
  for (Eigen::Index j = 0; j < B.cols(); ++j) {
    cg.setTolerance(tol[j]);
    X.col(j) = cg.solve(B.col(j));
    its[j] = cg.iterations();
  }
  return Rcpp::List::create(Rcpp::Named("x") = X,
                            Rcpp::Named("iterations") = its);
}

// A X = B with Eigen's solve of a dense right-hand side, all columns at the
// relative residual tol. Eigen reports the iterations of the last column.
// [[Rcpp::export]]
Rcpp::List eigen_cg_block(const MapSp A, const MapMat B, double tol) {
  Cg cg;
  cg.setMaxIterations(100000);
  cg.setTolerance(tol);
  cg.compute(A);
  const Eigen::MatrixXd X = cg.solve(B);
  return Rcpp::List::create(Rcpp::Named("x") = X,
                            Rcpp::Named("iterations") = double(cg.iterations()));
}

// R = B - A X with the sums in extended precision (x87 long double).
Eigen::MatrixXd residual_long(const MapSp& A, const MapMat& B,
                              const Eigen::MatrixXd& X) {
  const Eigen::Index n = A.rows();
  Eigen::MatrixXd R(n, B.cols());
  const int* p = A.outerIndexPtr();
  const int* idx = A.innerIndexPtr();
  const double* v = A.valuePtr();
  for (Eigen::Index c = 0; c < B.cols(); ++c) {
    std::vector<long double> acc(n);
    for (Eigen::Index i = 0; i < n; ++i) acc[i] = B(i, c);
    for (Eigen::Index j = 0; j < n; ++j) {
      const long double xj = X(j, c);
      for (int t = p[j]; t < p[j + 1]; ++t) {
        acc[idx[t]] -= static_cast<long double>(v[t]) * xj;
      }
    }
    for (Eigen::Index i = 0; i < n; ++i) R(i, c) = static_cast<double>(acc[i]);
  }
  return R;
}

// The reference solution: conjugate gradients to the relative residual
// 1e-10, then `refine` corrections each solved to 1e-6 from the residual
// summed in extended precision, so that X is correct to a few rounding
// errors (its error shrinks by about 1e-6 kappa per correction).
// [[Rcpp::export]]
Eigen::MatrixXd reference_solve(const MapSp A, const MapMat B, int refine = 2) {
  Cg cg;
  cg.setMaxIterations(100000);
  cg.setTolerance(1e-10);
  cg.compute(A);
  Eigen::MatrixXd X = cg.solve(B);
  cg.setTolerance(1e-6);
  for (int s = 0; s < refine; ++s) {
    const Eigen::MatrixXd R = residual_long(A, B, X);
    X += cg.solve(R);
  }
  return X;
}
