#include "interchange/continuum/iterative_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "interchange/continuum/band_matrix.h"
#include "interchange/errors/errors.h"

namespace kora::interchange {

namespace {

// A pivot below this fraction of its diagonal entry means the system is
// singular as far as double precision can tell.
constexpr double kPivotFloor = 1e-12;
// A scatter at this fraction of the largest |flux| is rounding, not noise.
constexpr double kRoundingScatter = 1e-13;

// Uniform cubic B-splines over `pieces` equal pieces of x = 0..n-1: the point
// at index x touches the four functions first..first+3.
class Spline3 {
 public:
  Spline3(std::size_t n, int pieces)
      : pieces_(pieces),
        scale_(static_cast<double>(pieces) / static_cast<double>(n - 1)),
        sums_(pieces + 3, 3),
        rhs_(static_cast<std::size_t>(pieces + 3), 0.0) {}
  int size() const { return pieces_ + 3; }
  int width() const { return 3; }

  // The sums of the normal equations over the points in, kept: a rejected
  // point is taken out of them.
  void start(std::span<const double> flux, const std::vector<char>& out) {
    flux_ = flux;
    const char* o = out.data();
    forEachPiece(flux.size(), [&](int j, std::size_t x, std::size_t end) {
      // Each piece's points touch the same four functions: their sums are
      // kept in locals and added when the piece ends.
      double g00 = 0, g10 = 0, g11 = 0, g20 = 0, g21 = 0, g22 = 0, g30 = 0, g31 = 0, g32 = 0,
             g33 = 0, r0 = 0, r1 = 0, r2 = 0, r3 = 0;
      for (; x < end; ++x) {
        if (o[x])
          continue;
        const auto [b0, b1, b2, b3] = basis(x, j);
        const double y = flux[x];
        g00 += b0 * b0;
        g10 += b1 * b0;
        g11 += b1 * b1;
        g20 += b2 * b0;
        g21 += b2 * b1;
        g22 += b2 * b2;
        g30 += b3 * b0;
        g31 += b3 * b1;
        g32 += b3 * b2;
        g33 += b3 * b3;
        r0 += y * b0;
        r1 += y * b1;
        r2 += y * b2;
        r3 += y * b3;
      }
      const double g[4][4] = {{g00}, {g10, g11}, {g20, g21, g22}, {g30, g31, g32, g33}};
      const double r[4] = {r0, r1, r2, r3};
      add(j, g, r);
    });
  }

  void remove(std::span<const std::size_t> gone) {
    for (const std::size_t x : gone) {
      const int j = pieceOf(x);
      const std::array<double, 4> b = basis(x, j);
      double g[4][4], r[4];
      for (std::size_t a = 0; a < 4; ++a) {
        r[a] = -flux_[x] * b[a];
        for (std::size_t c = 0; c <= a; ++c)
          g[a][c] = -b[a] * b[c];
      }
      add(j, g, r);
    }
  }

  void system(Band& m, std::vector<double>& rhs) const {
    m = sums_;
    rhs = rhs_;
  }

  // On a piece the spline is a cubic in t, its coefficients from the four
  // functions' own; the loop over the piece's points then runs side by side.
  void evaluate(const std::vector<double>& coefficients, std::vector<double>& out) const {
    forEachPiece(out.size(), [&](int j, std::size_t x, std::size_t end) {
      const double* c = coefficients.data() + j;
      const double k0 = (c[0] + 4 * c[1] + c[2]) / 6, k1 = (c[2] - c[0]) / 2,
                   k2 = (c[0] - 2 * c[1] + c[2]) / 2, k3 = (c[3] - c[0] + 3 * (c[1] - c[2])) / 6;
      double* o = out.data() + x;
      const double from = static_cast<double>(x) * scale_ - j;
      const int count = static_cast<int>(end - x);
      for (int i = 0; i < count; ++i) {
        const double t = from + i * scale_;
        o[i] = k0 + t * (k1 + t * (k2 + t * k3));
      }
    });
  }

  // b(x)^T Z b(x) at every point, Z the band of the inverse.
  void quadratic(const Band& z, std::vector<double>& out) const {
    forEachPiece(out.size(), [&](int j, std::size_t x, std::size_t end) {
      double w[4][4];
      for (int a = 0; a < 4; ++a)
        for (int c = 0; c <= a; ++c)
          w[a][c] = (a == c ? 1 : 2) * z.at(j + a, j + c);
      for (; x < end; ++x) {
        const auto [b0, b1, b2, b3] = basis(x, j);
        out[x] = b0 * (w[0][0] * b0) + b1 * (w[1][0] * b0 + w[1][1] * b1) +
                 b2 * (w[2][0] * b0 + w[2][1] * b1 + w[2][2] * b2) +
                 b3 * (w[3][0] * b0 + w[3][1] * b1 + w[3][2] * b2 + w[3][3] * b3);
      }
    });
  }

 private:
  int pieceOf(std::size_t x) const {
    return std::min(static_cast<int>(static_cast<double>(x) * scale_), pieces_ - 1);
  }
  // f(piece, first, end) for each run of points x = first..end-1 in one piece.
  template <class F>
  void forEachPiece(std::size_t n, F f) const {
    for (std::size_t x = 0; x < n;) {
      const int j = pieceOf(x);
      std::size_t end = x + 1;
      while (end < n && pieceOf(end) == j)
        ++end;
      f(j, x, end);
      x = end;
    }
  }
  // The four functions j..j+3 at x in piece j.
  std::array<double, 4> basis(std::size_t x, int j) const {
    return cubicBSplines(static_cast<double>(x) * scale_ - j);
  }

  void add(int j, const double (&g)[4][4], const double (&r)[4]) {
    for (int a = 0; a < 4; ++a) {
      rhs_[static_cast<std::size_t>(j + a)] += r[a];
      for (int c = 0; c <= a; ++c)
        sums_.at(j + a, j + c) += g[a][c];
    }
  }

  int pieces_;
  double scale_;
  std::span<const double> flux_;
  Band sums_;
  std::vector<double> rhs_;
};

// Legendre polynomials of u = 2x / (n-1) - 1. The normal equations come from
// the moments sum P_l(u_i), l < 2p - 1, through the product rule
// P_j P_k = sum_r A(j,k,r) P_(j+k-2r) (Adams), so a point costs 2p - 1 steps
// of the recurrence, and a rejected point is taken out of the moments alone.
// The quadratic form b^T Z b is a Legendre series of degree 2p - 2 by the
// same rule.
class Legendre {
 public:
  Legendre(std::size_t n, int terms)
      : terms_(terms), step_(2.0 / static_cast<double>(n - 1)), a_(2 * terms_ - 1) {
    a_[0] = 1;  // a_k = (2k-1)!! / k!
    for (std::size_t k = 1; k < a_.size(); ++k)
      a_[k] = a_[k - 1] * static_cast<double>(2 * k - 1) / static_cast<double>(k);
    alpha_.assign(a_.size(), 0.0);
    beta_.assign(a_.size(), 0.0);
    for (std::size_t k = 1; k < a_.size(); ++k) {
      alpha_[k] = static_cast<double>(2 * k - 1) / static_cast<double>(k);
      beta_[k] = static_cast<double>(k - 1) / static_cast<double>(k);
    }
    // P_k in Chebyshev polynomials, by the recurrence with u T_0 = T_1 and
    // u T_m = (T_(m+1) + T_(m-1)) / 2.
    chebyshev_.assign(a_.size(), {});
    chebyshev_[0] = {1.0};
    if (a_.size() > 1)
      chebyshev_[1] = {0.0, 1.0};
    for (std::size_t k = 2; k < a_.size(); ++k) {
      const std::vector<double>&last = chebyshev_[k - 1], &before = chebyshev_[k - 2];
      std::vector<double> next(k + 1, 0.0);
      next[1] += alpha(k) * last[0];
      for (std::size_t m = 1; m < last.size(); ++m) {
        next[m + 1] += alpha(k) * last[m] / 2;
        next[m - 1] += alpha(k) * last[m] / 2;
      }
      for (std::size_t m = 0; m < before.size(); ++m)
        next[m] -= beta(k) * before[m];
      chebyshev_[k] = std::move(next);
    }
  }
  int size() const { return terms_; }
  int width() const { return terms_ - 1; }

  void start(std::span<const double> flux, const std::vector<char>& out) {
    flux_ = flux;
    const std::size_t l = moments(), p = static_cast<std::size_t>(terms_);
    moment_.assign(l, 0.0);
    rhs_.assign(p, 0.0);
    // P_k of each point of a block, scaled by whether the point is in (0 past
    // the end), in three rows taken in turn.
    Row u, y, rows[3];
    for (std::size_t x0 = 0; x0 < flux.size(); x0 += kBlock) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const std::size_t x = x0 + i;
        const bool in = x < flux.size() && !out[x];
        u[i] = in ? position(x) : 0.0;
        y[i] = in ? flux[x] : 0.0;
        rows[0][i] = in ? 1.0 : 0.0;
        rows[1][i] = rows[0][i] * u[i];
      }
      for (std::size_t k = 0; k < l; ++k) {
        const Row& now = k % 3 == 0 ? rows[0] : k % 3 == 1 ? rows[1] : rows[2];
        if (k > 1)
          next(k, u, rows);
        moment_[k] += sum(now);
        if (k < p)
          rhs_[k] += dot(now, y);
      }
    }
  }

  void remove(std::span<const std::size_t> gone) {
    for (const std::size_t x : gone) {
      const double u = position(x), y = flux_[x];
      double prev = 1, cur = u;
      moment_[0] -= 1;
      rhs_[0] -= y;
      for (std::size_t k = 1; k < moment_.size(); ++k) {
        if (k > 1) {
          prev = alpha(k) * u * cur - beta(k) * prev;
          std::swap(prev, cur);
        }
        moment_[k] -= cur;
        if (k < rhs_.size())
          rhs_[k] -= y * cur;
      }
    }
  }

  void system(Band& m, std::vector<double>& rhs) const {
    for (int j = 0; j < terms_; ++j)
      for (int k = 0; k <= j; ++k)
        for (int r = 0; r <= k; ++r)
          m.at(j, k) += product(j, k, r) * moment_[static_cast<std::size_t>(j + k - 2 * r)];
    rhs = rhs_;
  }

  void evaluate(const std::vector<double>& coefficients, std::vector<double>& out) const {
    series(coefficients, out);
  }

  void quadratic(const Band& z, std::vector<double>& out) const {
    std::vector<double> e(moments(), 0.0);
    for (int j = 0; j < terms_; ++j)
      for (int k = 0; k <= j; ++k) {
        const double zjk = (j == k ? 1 : 2) * z.at(j, k);
        for (int r = 0; r <= k; ++r)
          e[static_cast<std::size_t>(j + k - 2 * r)] += zjk * product(j, k, r);
      }
    series(e, out);
  }

 private:
  // Points are taken a block at a time, each step of the recurrence over the
  // whole block, so that the steps of many points run side by side.
  static constexpr std::size_t kBlock = 256;
  using Row = std::array<double, kBlock>;

  std::size_t moments() const { return static_cast<std::size_t>(2 * terms_ - 1); }
  double position(std::size_t x) const { return static_cast<double>(x) * step_ - 1; }
  // P_k = alpha_k u P_(k-1) - beta_k P_(k-2)
  double alpha(std::size_t k) const { return alpha_[k]; }
  double beta(std::size_t k) const { return beta_[k]; }
  // P_k into rows[k % 3] from the two rows before it.
  void next(std::size_t k, const Row& u, Row (&rows)[3]) const {
    switch (k % 3) {
      case 0:
        return recur(k, u, rows[2], rows[1], rows[0]);
      case 1:
        return recur(k, u, rows[0], rows[2], rows[1]);
      default:
        return recur(k, u, rows[1], rows[0], rows[2]);
    }
  }
  void recur(std::size_t k, const Row& u, const Row& last, const Row& before, Row& now) const {
    const double ak = alpha(k), bk = beta(k);
    for (std::size_t i = 0; i < kBlock; ++i)
      now[i] = ak * u[i] * last[i] - bk * before[i];
  }
  // Four running sums, so that the additions need not wait on each other.
  static double sum(const Row& v) {
    double s[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < kBlock; i += 4)
      for (std::size_t j = 0; j < 4; ++j)
        s[j] += v[i + j];
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  static double dot(const Row& v, const Row& w) {
    double s[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < kBlock; i += 4)
      for (std::size_t j = 0; j < 4; ++j)
        s[j] += v[i + j] * w[i + j];
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  // The coefficient of P_(j+k-2r) in P_j P_k, r <= min(j, k).
  double product(int j, int k, int r) const {
    const auto a = [this](int i) { return a_[static_cast<std::size_t>(i)]; };
    const int l = j + k - 2 * r;
    return a(j - r) * a(r) * a(k - r) / a(j + k - r) * (2.0 * l + 1) / (2.0 * (j + k - r) + 1);
  }
  // sum_k c_k P_k(u_x) at every point: the series rewritten in Chebyshev
  // polynomials (the rewriting's weights are all positive) and summed by
  // Clenshaw's recurrence, b_k = d_k + 2u b_(k+1) - b_(k+2), two steps at a
  // time; a step is half the work of a Legendre one.
  void series(const std::vector<double>& c, std::vector<double>& out) const {
    const std::size_t terms = c.size();
    std::vector<double> d(terms, 0.0);
    for (std::size_t k = 0; k < terms; ++k)
      for (std::size_t m = 0; m <= k; ++m)
        d[m] += c[k] * chebyshev_[k][m];
    Row u, twice, b1, b2;  // b_(k+1), b_(k+2)
    for (std::size_t x0 = 0; x0 < out.size(); x0 += kBlock) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const std::size_t x = x0 + i;
        u[i] = x < out.size() ? position(x) : 0.0;
        twice[i] = 2 * u[i];
        b1[i] = 0;
        b2[i] = 0;
      }
      std::size_t k = terms - 1;
      for (; k >= 2; k -= 2) {
        const double dk = d[k], dk1 = d[k - 1];
        for (std::size_t i = 0; i < kBlock; ++i) {
          const double bk = dk + twice[i] * b1[i] - b2[i];
          const double bk1 = dk1 + twice[i] * bk - b1[i];
          b2[i] = bk;
          b1[i] = bk1;
        }
      }
      if (k == 1)
        for (std::size_t i = 0; i < kBlock; ++i) {
          const double bk = d[1] + twice[i] * b1[i] - b2[i];
          b2[i] = b1[i];
          b1[i] = bk;
        }
      const std::size_t count = std::min(kBlock, out.size() - x0);
      for (std::size_t i = 0; i < count; ++i)
        out[x0 + i] = d[0] + u[i] * b1[i] - b2[i];
    }
  }

  int terms_;
  double step_;
  std::vector<double> a_, alpha_, beta_;
  std::vector<std::vector<double>> chebyshev_;  // P_k = sum_m chebyshev_[k][m] T_m
  std::span<const double> flux_;
  std::vector<double> moment_, rhs_;
};

const char* functionName(IterativeOptions::Function f) {
  return f == IterativeOptions::Function::Spline3 ? "spline3" : "legendre";
}

std::string describe(const IterativeOptions& o) {
  const bool spline = o.function == IterativeOptions::Function::Spline3;
  return std::string("a ") + functionName(o.function) + " of " + std::to_string(o.order) +
         (spline ? (o.order == 1 ? " piece" : " pieces") : (o.order == 1 ? " term" : " terms"));
}

std::string number(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.')
    s.pop_back();
  return s;
}

void checkOptions(const IterativeOptions& o) {
  const bool spline = o.function == IterativeOptions::Function::Spline3;
  const int most = spline ? kMaxSplinePieces : kMaxLegendreTerms;
  if (o.order < 1 || o.order > most)
    throw ToolError(ErrorKind::Content, std::string("a ") + functionName(o.function) +
                                            " takes 1 to " + std::to_string(most) +
                                            (spline ? " pieces" : " terms") + ", not " +
                                            std::to_string(o.order));
  for (const double level : {o.lowReject, o.highReject})
    if (!(level >= 0) || !std::isfinite(level))
      throw ToolError(ErrorKind::Content,
                      "a rejection level is 0 or more sigma, not " + number(level));
  if (o.niterate < 0)
    throw ToolError(ErrorKind::Content,
                    "the rejecting passes are 0 or more, not " + std::to_string(o.niterate));
  if (o.grow < 0)
    throw ToolError(ErrorKind::Content,
                    "the growing radius is 0 or more points, not " + std::to_string(o.grow));
}

struct Scatter {
  double squares, largest;  // sum r^2 and the largest |flux| over the points in the fit
};

// No branch on the mask (the points out of the fit lie scattered), and two
// running sums.
Scatter scatterOf(std::span<const double> flux, const std::vector<double>& continuum,
                  const std::vector<char>& rejected) {
  double sum[2] = {0, 0}, largest = 0;
  const std::size_t n = flux.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool in = !rejected[i];
    const double r = in ? flux[i] - continuum[i] : 0.0, f = in ? std::fabs(flux[i]) : 0.0;
    sum[i % 2] += r * r;
    largest = std::max(largest, f);
  }
  return {sum[0] + sum[1], largest};
}

struct Solved {
  Band factors;
  std::vector<double> coefficients;
};

template <class Basis>
bool solveFit(const Basis& basis, std::vector<double>& floor, Solved& solved) {
  Band m(basis.size(), basis.width());
  std::vector<double> rhs(static_cast<std::size_t>(basis.size()), 0.0);
  basis.system(m, rhs);
  if (floor.empty())
    for (int j = 0; j < m.size(); ++j)
      floor.push_back(kPivotFloor * m.at(j, j));
  if (!factor(m, floor))
    return false;
  solved.coefficients = solve(m, std::move(rhs));
  solved.factors = std::move(m);
  return true;
}

template <class Basis>
IterativeFit run(Basis& basis, std::span<const double> flux, const IterativeOptions& o,
                 IterativeFit fit) {
  const std::size_t n = flux.size(), p = static_cast<std::size_t>(basis.size());
  basis.start(flux, fit.rejected);
  Solved solved{Band(0, 0), {}};
  std::vector<double> floor;
  if (!solveFit(basis, floor, solved))
    throw ToolError(ErrorKind::Content, "cannot fit " + describe(o) + " to " +
                                            std::to_string(fit.used) +
                                            " points: the least-squares system is singular");
  fit.continuum.assign(n, 0.0);
  basis.evaluate(solved.coefficients, fit.continuum);

  // sum r^2 over the points in the fit, and their largest |flux|
  double squares = 0, scale = 0;
  const auto scatter = [&] {
    const Scatter s = scatterOf(flux, fit.continuum, fit.rejected);
    squares = s.squares;
    scale = s.largest;
    fit.sigma = std::sqrt(squares / static_cast<double>(fit.used));
  };
  scatter();

  std::vector<std::size_t> gone;
  const std::size_t fewest = std::max(kMinFitPoints, p);
  const std::size_t reach = static_cast<std::size_t>(o.grow);
  for (int pass = 1; pass <= o.niterate; ++pass) {
    if (fit.used == p || !(fit.sigma > kRoundingScatter * scale))
      break;
    const double below = -o.lowReject * fit.sigma, above = o.highReject * fit.sigma;
    gone.clear();
    std::size_t grownTo = 0;  // points before this index have been taken by growing
    for (std::size_t i = 0; i < n; ++i) {
      if (fit.rejected[i] == 1)
        continue;
      const double r = flux[i] - fit.continuum[i];
      const bool out = (o.lowReject > 0 && r < below) || (o.highReject > 0 && r > above);
      if (!out)
        continue;
      const std::size_t from = std::max(grownTo, i >= reach ? i - reach : 0);
      const std::size_t to = std::min(n - 1, i + reach);
      for (std::size_t k = from; k <= to; ++k)
        if (fit.rejected[k] == 0) {
          fit.rejected[k] = 2;  // this pass
          gone.push_back(k);
        }
      grownTo = to + 1;
    }
    const auto undo = [&] {
      for (const std::size_t k : gone)
        fit.rejected[k] = 0;
    };
    if (gone.empty())
      break;
    if (fit.used - gone.size() < fewest) {
      undo();
      fit.stop = IterativeFit::Stop::PointFloor;
      break;
    }
    for (const std::size_t k : gone)
      fit.rejected[k] = 1;
    basis.remove(gone);
    Solved next{Band(0, 0), {}};
    if (!solveFit(basis, floor, next)) {
      undo();
      fit.stop = IterativeFit::Stop::Singular;
      break;
    }
    solved = std::move(next);
    fit.used -= gone.size();
    fit.passes = pass;
    basis.evaluate(solved.coefficients, fit.continuum);
    scatter();
    if (pass == o.niterate)
      fit.stop = IterativeFit::Stop::PassLimit;
  }

  fit.error.assign(n, std::numeric_limits<double>::quiet_NaN());
  if (fit.used > p) {
    const double s2 = squares / static_cast<double>(fit.used - p);
    basis.quadratic(inverseBand(solved.factors), fit.error);
    for (double& e : fit.error)
      e = std::sqrt(s2 * std::max(0.0, e));
  }
  return fit;
}

}  // namespace

IterativeFit fitIterative(std::span<const double> flux, const IterativeOptions& options) {
  checkOptions(options);
  const bool spline = options.function == IterativeOptions::Function::Spline3;
  const std::size_t p = static_cast<std::size_t>(spline ? options.order + 3 : options.order);
  IterativeFit fit;
  fit.coefficients = static_cast<int>(p);
  fit.rejected.assign(flux.size(), 0);
  for (std::size_t i = 0; i < flux.size(); ++i)
    if (!std::isfinite(flux[i])) {
      fit.rejected[i] = 1;
      ++fit.absent;
    }
  fit.used = flux.size() - fit.absent;
  const std::string start = "cannot fit " + describe(options) + " to " + std::to_string(fit.used) +
                            (fit.used == 1 ? " point: " : " points: ");
  if (fit.used < kMinFitPoints)
    throw ToolError(ErrorKind::Content,
                    start + "at least " + std::to_string(kMinFitPoints) + " are needed");
  if (fit.used < p)
    throw ToolError(ErrorKind::Content, start + "it has " + std::to_string(p) + " coefficients");
  if (spline) {
    Spline3 basis(flux.size(), options.order);
    return run(basis, flux, options, std::move(fit));
  }
  Legendre basis(flux.size(), options.order);
  return run(basis, flux, options, std::move(fit));
}

}  // namespace kora::interchange
