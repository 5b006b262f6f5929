#include "cmx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace {

// A matrix that does not fit in memory ends the program with a message
// instead of a null row.
void* checked(void* p) {
  if (p == nullptr) {
    std::fflush(stdout);
    std::fputs("Not enough memory for the matrix!\n", stderr);
    EndProgram(1);
  }
  return p;
}

double* zero_row(int cols) {
  return static_cast<double*>(
      checked(std::calloc(static_cast<size_t>(cols > 0 ? cols : 1), sizeof(double))));
}

// Every row grows to cols elements; the new ones are 0.0.
void widen_rows(cmx& m, int cols) {
  for (int i = 0; i < m.nrow; i++) {
    double* r = static_cast<double*>(
        checked(std::realloc(m.row[i], static_cast<size_t>(cols) * sizeof(double))));
    for (int j = m.ncol; j < cols; j++) r[j] = 0.0;
    m.row[i] = r;
  }
  m.ncol = cols;
}

// The row table grows to rows entries; every new row holds ncol zeros.
void add_rows(cmx& m, int rows) {
  m.row = static_cast<double**>(
      checked(std::realloc(m.row, static_cast<size_t>(rows) * sizeof(double*))));
  for (int i = m.nrow; i < rows; i++) m.row[i] = zero_row(m.ncol);
  m.nrow = rows;
}

}  // namespace

cmx::cmx(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  ncol = cols;
  add_rows(*this, rows);
}

cmx::cmx(const cmx& other) : ncol(other.ncol) {
  if (other.nrow == 0) return;
  add_rows(*this, other.nrow);
  for (int i = 0; i < nrow; i++)
    std::memcpy(row[i], other.row[i], static_cast<size_t>(ncol) * sizeof(double));
}

cmx::~cmx() {
  for (int i = 0; i < nrow; i++) std::free(row[i]);
  std::free(row);
}

void cmx::setelem(int i, int j, double value) {
  if (i < 0 || j < 0) return;  // no element lives at a negative index
  if (j >= ncol) widen_rows(*this, j + 1);
  if (i >= nrow) add_rows(*this, i + 1);
  row[i][j] = value;
}

void cmx::div(double x, cmx& out) const {
  double inv = 1.0 / x;
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) out.row[i][j] = row[i][j] * inv;
}

void cmx::adddiag(double x) {
  for (int i = 0; i < nrow && i < ncol; i++) row[i][i] += x;
}

double cmx::rownorm(int i) const {
  double s = 0.0;
  for (int j = 0; j < ncol; j++) s += row[i][j];
  return s;
}

double cmx::mindiag() const {
  double m = row[0][0];
  for (int i = 1; i < nrow && i < ncol; i++)
    if (row[i][i] < m) m = row[i][i];
  return m;
}

void cmx::reset() {
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) row[i][j] = 0.0;
}

void cmx::quadratize() {
  if (nrow > ncol) widen_rows(*this, nrow);
  else if (nrow < ncol) add_rows(*this, ncol);
}

void cmx::print() const {
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) std::printf("\n(%d, %d) %.12f", i, j, row[i][j]);
}
