/*
 * Computes symmetric eigendecompositions through Eigen's self-adjoint solver.
 */
#include "model/dense_solvers.h"

#include <Eigen/Eigenvalues>

namespace morvex {

SymmetricEigen symmetricEigen(const Eigen::MatrixXd &matrix)
{
    // Eigen reads only the lower triangle of the matrix here.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

} // namespace morvex
