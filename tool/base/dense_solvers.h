// The dense decompositions the fits share (the model's, the camera's, detection's), compiled once,
// for dynamic sizes only. Eigen's solvers are templates that a file instantiates anew for every
// matrix type it uses: a QR alone takes as long to compile as a file of its own, and fixed sizes
// gain nothing at these sizes. Each wraps Eigen's own, so the results are Eigen's to the bit.
#pragma once

#include <Eigen/Core>

#include <memory>

namespace morvex {

// The eigenvalues of a symmetric matrix, ascending, and their eigenvectors as columns.
struct SymmetricEigen {
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
};
SymmetricEigen symmetricEigen(const Eigen::MatrixXd &matrix);

// The singular values of a, descending, and its right singular vectors: the columns of the full V
// (Eigen's JacobiSVD).
struct RightSingular {
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
};
RightSingular rightSingular(const Eigen::MatrixXd &a);

// Least squares a x = b by column-pivoting Householder QR (Eigen's ColPivHouseholderQR).
class LeastSquares {
public:
    explicit LeastSquares(const Eigen::MatrixXd &a);
    ~LeastSquares();
    // The rank at Eigen's default threshold.
    Eigen::Index rank() const;
    Eigen::VectorXd solve(const Eigen::VectorXd &b) const;

private:
    std::unique_ptr<const Eigen::ColPivHouseholderQR<Eigen::MatrixXd>> qr_;
};

// a x = b for a symmetric a (its lower triangle read) by pivoted LDL^T (Eigen's LDLT).
class SymmetricSolver {
public:
    explicit SymmetricSolver(const Eigen::MatrixXd &a);
    ~SymmetricSolver();
    // False when the factoring failed (a not semi-definite, or not finite).
    bool ok() const;
    // D of the factors: how near singular a is.
    Eigen::VectorXd pivots() const;
    Eigen::MatrixX2d solve(const Eigen::MatrixX2d &b) const;
    Eigen::VectorXd solve(const Eigen::VectorXd &b) const;

private:
    std::unique_ptr<const Eigen::LDLT<Eigen::MatrixXd>> ldlt_;
};

// a = L L^T for a symmetric positive definite a, unpivoted (Eigen's LLT): the leading block of L
// factors every leading block of a.
class Cholesky {
public:
    explicit Cholesky(const Eigen::MatrixXd &a);
    ~Cholesky();
    // x = L^-1 x, in place.
    void solveLowerInPlace(Eigen::MatrixXd &x) const;

private:
    std::unique_ptr<const Eigen::LLT<Eigen::MatrixXd>> llt_;
};

} // namespace morvex
