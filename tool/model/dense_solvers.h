// The dense symmetric eigensolver the model's fits share, compiled once, for dynamic sizes only.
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

} // namespace morvex
