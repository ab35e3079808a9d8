// Runs toolkit operations on cases read from standard input, for the Python checks:
// one case per line, an operation name and its numbers; each answer is one line of %.17g.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "app/model/toolkit/toolkit.h"

namespace {

using namespace qelso;

// Numbers as Python writes them ("nan", "inf" and "1.0" included), which >> does not read.
double ReadNumber(std::istream& in) {
  std::string token;
  in >> token;
  // With no end pointer passed, a token that is no number, or the empty token left at the end of a
  // line, reads as 0, so a short case yields zeros instead of an error.
  return std::strtod(token.c_str(), nullptr);
}

Vector ReadVector(std::istream& in, int n) {
  Vector v(static_cast<size_t>(n));
  for (double& x : v) x = ReadNumber(in);
  return v;
}

FlagVector ReadFlags(std::istream& in, int n) {
  FlagVector v(static_cast<size_t>(n));
  // Going through double lets a flag written as "1.0" read as 1; the value must fit in int32_t.
  for (int32_t& x : v) x = static_cast<int32_t>(ReadNumber(in));
  return v;
}

// Entries come row by row, rows x columns numbers in all.
Matrix ReadMatrix(std::istream& in, int rows, int columns) {
  Matrix a(static_cast<size_t>(rows));
  for (Vector& row : a) row = ReadVector(in, columns);
  return a;
}

// The space goes before each number, so the caller prints the first field bare and an empty vector
// adds nothing.
void Print(const std::vector<double>& v) {
  for (double x : v) std::printf(" %.17g", x);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // A stream per line keeps surplus or missing numbers of one case from shifting the next.
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "solve") {
      // Sizes must be plain integers: from "3.0" this takes 3 and leaves ".0" to be read as the
      // first matrix entry.
      int n;
      in >> n;
      const Matrix A = ReadMatrix(in, n, n);
      const Vector b = ReadVector(in, n);
      // An entry the solver does not write prints as -1.
      Vector x(static_cast<size_t>(n), -1.0);
      CSolveReport report;
      const int used = SolveLinearSystem(A, b, n, x, report);
      std::printf("%d %d", used, report.SingularSeen() ? 1 : 0);
      Print(x);
    } else if (op == "search" || op == "trsearch") {
      const double factor = ReadNumber(in);
      int m, n, P = 0, Q = 0, R = 0;
      in >> m;
      if (op == "search")
        in >> n;
      else
        in >> P >> Q >> R, n = P + Q + R;
      const Matrix A = ReadMatrix(in, m, n);
      // Declarators are initialized left to right, so x0 is read before measured.
      const Vector x0 = ReadVector(in, n), measured = ReadVector(in, m);
      const Vector u1 = ReadVector(in, n), u2 = ReadVector(in, n);
      const FlagVector rowFlags = ReadFlags(in, m), unknownFlags = ReadFlags(in, n);
      const FlagVector partner = ReadFlags(in, n);
      Vector result(static_cast<size_t>(n));
      SearchRecord record;
      double e;
      if (op == "search") {
        e = RefineByCoordinateSearch(factor, A, x0, measured, u1, u2, rowFlags, unknownFlags,
                                     partner, m, n, result, &record);
      } else {
        // W has a row for each unknown outside the middle block: P, Q, R = 1, 2, 1 gives 2 x 2.
        const Matrix W = ReadMatrix(in, P + R, Q);
        const double rate = ReadNumber(in);
        e = RefineTransmissionClfs(factor, A, x0, measured, u1, u2, rowFlags, unknownFlags, partner,
                                   W, P, Q, R, rate, m, result, &record);
      }
      std::printf("%.17g %d", e, record.lastPass);
      Print(result);
      // Passes count from 1, which holds the starting error; entry 0 is not printed.
      for (int p = 1; p <= record.lastPass; ++p)
        std::printf(" %.17g", record.error[static_cast<size_t>(p)]);
    } else if (op == "limit") {
      int rows, columns, option;
      in >> rows >> columns >> option;
      const Matrix M = ReadMatrix(in, rows, columns), C = ReadMatrix(in, rows, columns);
      const Vector T = ReadVector(in, columns);
      // 7777 marks what the operation does not write.
      Matrix A(static_cast<size_t>(rows), Vector(static_cast<size_t>(columns), 7777.0)), B = A;
      LimitClfSums(M, C, T, rows, columns, option, A, B);
      for (const Vector& row : A) Print(row);
      for (const Vector& row : B) Print(row);
    } else {
      // An unknown operation or blank line gets no answer line at all.
      continue;
    }
    std::printf("\n");
    // Output to a pipe is normally block-buffered; flushing lets a caller read each answer before
    // sending the next case.
    std::fflush(stdout);
  }
}
