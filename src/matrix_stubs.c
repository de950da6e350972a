/* The CHOLMOD routines that the Matrix package registers for other
 * packages, looked up by name on first use (sparse_factor.cpp calls them). */
#include <Matrix_stubs.c>
