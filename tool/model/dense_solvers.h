// The dense decompositions the model's fits share, each compiled once, for dynamic sizes only.
// Eigen's solvers are templates that a file instantiates anew for every matrix type it uses; a
// fixed 9 x 9 one takes as long to compile as the rest of its file, and gains nothing at these
// sizes.
#pragma once

#include <Eigen/Core>

namespace morvex {

// The eigenvalues of a symmetric matrix, ascending, and their eigenvectors as columns.
struct SymmetricEigen {
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
};
SymmetricEigen symmetricEigen(const Eigen::MatrixXd &matrix);

// The least-squares solution x of design * x ~ target, by column-pivoting Householder QR (rank
// revealing: a rank-deficient design gives the minimum of its free unknowns set to 0).
Eigen::MatrixXd leastSquares(const Eigen::MatrixXd &design, const Eigen::MatrixXd &target);

} // namespace morvex
