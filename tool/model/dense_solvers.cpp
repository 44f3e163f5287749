#include "model/dense_solvers.h"

#include <Eigen/Dense>

namespace morvex {

SymmetricEigen symmetricEigen(const Eigen::MatrixXd &matrix)
{
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

Eigen::MatrixXd leastSquares(const Eigen::MatrixXd &design, const Eigen::MatrixXd &target)
{
    return design.colPivHouseholderQr().solve(target);
}

} // namespace morvex
