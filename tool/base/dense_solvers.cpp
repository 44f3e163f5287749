// The QR-based solvers (the SVD's preconditioner is the same QR); the symmetric ones are in
// symmetric_solvers.cpp, so that the two compile side by side.
#include "base/dense_solvers.h"

#include <Eigen/QR>
#include <Eigen/SVD>

namespace morvex {

RightSingular rightSingular(const Eigen::MatrixXd &a)
{
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
    return {svd.singularValues(), svd.matrixV()};
}

LeastSquares::LeastSquares(const Eigen::MatrixXd &a) : qr_(std::make_unique<Eigen::ColPivHouseholderQR<Eigen::MatrixXd>>(a)) {}
LeastSquares::~LeastSquares() = default;
Eigen::Index LeastSquares::rank() const { return qr_->rank(); }
Eigen::VectorXd LeastSquares::solve(const Eigen::VectorXd &b) const { return qr_->solve(b); }

} // namespace morvex
