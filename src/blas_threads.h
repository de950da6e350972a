// The thread count of the BLAS that R links, where that BLAS lets a program
// read and set it (OpenBLAS, MKL), for the kernels and the R entries alike.
#ifndef TARNWICK_BLAS_THREADS_H
#define TARNWICK_BLAS_THREADS_H

namespace tarnwick {

// The BLAS's thread count, or 0 where it cannot be read.
int blas_thread_count();
// Sets it where it can be set (a count below 1 is ignored).
void set_blas_thread_count(int threads);

// Keeps the BLAS to at most `most` threads while in scope (no limit for
// `most` below 1, or where the count cannot be set), and puts the count
// back as it was on leaving, exceptions included.
class BlasThreadLimit {
 public:
  explicit BlasThreadLimit(int most);
  ~BlasThreadLimit();
  BlasThreadLimit(const BlasThreadLimit&) = delete;
  BlasThreadLimit& operator=(const BlasThreadLimit&) = delete;

 private:
  int before_ = 0;
};

}  // namespace tarnwick

#endif
