// The solvers of base/dense_solvers.h for symmetric matrices: eigenvalues, LDL^T, Cholesky.
#include "base/dense_solvers.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

namespace morvex {

// Eigen reads just the lower triangle here and returns the eigenvalues in increasing order, with
// column i of the vectors belonging to value i.
SymmetricEigen symmetricEigen(const Eigen::MatrixXd &matrix)
{
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

SymmetricSolver::SymmetricSolver(const Eigen::MatrixXd &a) : ldlt_(std::make_unique<Eigen::LDLT<Eigen::MatrixXd>>(a)) {}
SymmetricSolver::~SymmetricSolver() = default;
// Success here does not mean positive definite: LDL^T also factors indefinite matrices, so the
// signs have to be read from pivots().
bool SymmetricSolver::ok() const { return ldlt_->info() == Eigen::Success; }
Eigen::VectorXd SymmetricSolver::pivots() const { return ldlt_->vectorD(); }
Eigen::MatrixX2d SymmetricSolver::solve(const Eigen::MatrixX2d &b) const { return ldlt_->solve(b); }
Eigen::VectorXd SymmetricSolver::solve(const Eigen::VectorXd &b) const { return ldlt_->solve(b); }

Cholesky::Cholesky(const Eigen::MatrixXd &a) : llt_(std::make_unique<Eigen::LLT<Eigen::MatrixXd>>(a)) {}
Cholesky::~Cholesky() = default;
// Overwrites x with L^-1 x, a forward substitution with just the lower factor of A = L L^T.
void Cholesky::solveLowerInPlace(Eigen::MatrixXd &x) const { llt_->matrixL().solveInPlace(x); }

} // namespace morvex
