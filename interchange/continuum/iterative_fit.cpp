#include "interchange/continuum/iterative_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "interchange/errors/errors.h"

namespace kora::interchange {

namespace {

// A pivot below this fraction of its diagonal entry means the system is
// singular as far as double precision can tell.
constexpr double kPivotFloor = 1e-12;
// A scatter at this fraction of the largest |flux| is rounding, not noise.
constexpr double kRoundingScatter = 1e-13;

// A symmetric positive matrix with `width` diagonals below the main one,
// its lower band stored column by column: (i, j), j <= i <= j + width, at
// j * (width + 1) + (i - j). A width of size - 1 is a dense matrix.
class Band {
 public:
  Band(int size, int width)
      : size_(size),
        width_(width),
        data_(static_cast<std::size_t>(size) * static_cast<std::size_t>(width + 1), 0.0) {}
  int size() const { return size_; }
  int width() const { return width_; }
  // i >= j, i - j <= width.
  double& at(int i, int j) { return data_[index(i, j)]; }
  double at(int i, int j) const { return data_[index(i, j)]; }
  // Either order; 0 outside the band.
  double symmetric(int i, int j) const {
    if (i < j)
      std::swap(i, j);
    return i - j > width_ ? 0.0 : at(i, j);
  }

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(width_ + 1) +
           static_cast<std::size_t>(i - j);
  }
  int size_, width_;
  std::vector<double> data_;
};

// L D L^T in place: D on the diagonal, L's unit lower triangle below it.
// False when a pivot falls below kPivotFloor of its diagonal entry.
bool factor(Band& m) {
  const int p = m.size(), w = m.width();
  std::vector<double> v(static_cast<std::size_t>(w) + 1);
  for (int j = 0; j < p; ++j) {
    const int k0 = std::max(0, j - w);
    double d = m.at(j, j);
    const double diagonal = d;
    for (int k = k0; k < j; ++k) {
      v[static_cast<std::size_t>(k - k0)] = m.at(j, k) * m.at(k, k);
      d -= m.at(j, k) * v[static_cast<std::size_t>(k - k0)];
    }
    if (!(d > kPivotFloor * diagonal) || !std::isfinite(d))
      return false;
    m.at(j, j) = d;
    for (int i = j + 1; i <= std::min(p - 1, j + w); ++i) {
      double s = m.at(i, j);
      for (int k = std::max(k0, i - w); k < j; ++k)
        s -= m.at(i, k) * v[static_cast<std::size_t>(k - k0)];
      m.at(i, j) = s / d;
    }
  }
  return true;
}

std::vector<double> solve(const Band& f, std::vector<double> b) {
  const int p = f.size(), w = f.width();
  for (int i = 0; i < p; ++i)
    for (int k = std::max(0, i - w); k < i; ++k)
      b[static_cast<std::size_t>(i)] -= f.at(i, k) * b[static_cast<std::size_t>(k)];
  for (int i = 0; i < p; ++i)
    b[static_cast<std::size_t>(i)] /= f.at(i, i);
  for (int i = p - 1; i >= 0; --i)
    for (int k = i + 1; k <= std::min(p - 1, i + w); ++k)
      b[static_cast<std::size_t>(i)] -= f.at(k, i) * b[static_cast<std::size_t>(k)];
  return b;
}

// The entries of the inverse inside the band, from the factors: Z = D^-1 L^-1
// + (I - L^T) Z, row by row from the last, needs only entries already known.
Band inverseBand(const Band& f) {
  const int p = f.size(), w = f.width();
  Band z(p, w);
  for (int i = p - 1; i >= 0; --i) {
    const int last = std::min(p - 1, i + w);
    for (int j = last; j >= i; --j) {
      double s = i == j ? 1 / f.at(i, i) : 0.0;
      for (int k = i + 1; k <= last; ++k)
        s -= f.at(k, i) * z.symmetric(k, j);
      z.at(j, i) = s;
    }
  }
  return z;
}

// Uniform cubic B-splines over `pieces` equal pieces of x = 0..n-1: the point
// at index x touches the four functions first..first+3.
class Spline3 {
 public:
  Spline3(std::size_t n, int pieces)
      : pieces_(pieces), scale_(static_cast<double>(pieces) / static_cast<double>(n - 1)) {}
  int size() const { return pieces_ + 3; }
  int width() const { return 3; }

  void start(std::span<const double> flux, const std::vector<char>& out) {
    flux_ = flux;
    out_ = &out;
  }
  void remove(std::span<const std::size_t>) {}  // the system is built afresh each time

  void system(Band& m, std::vector<double>& rhs) const {
    for (std::size_t x = 0; x < flux_.size(); ++x) {
      if ((*out_)[x])
        continue;
      int j;
      const std::array<double, 4> b = basis(x, j);
      for (int a = 0; a < 4; ++a) {
        rhs[static_cast<std::size_t>(j + a)] += flux_[x] * b[static_cast<std::size_t>(a)];
        for (int c = 0; c <= a; ++c)
          m.at(j + a, j + c) += b[static_cast<std::size_t>(a)] * b[static_cast<std::size_t>(c)];
      }
    }
  }

  void evaluate(const std::vector<double>& coefficients, std::vector<double>& out) const {
    for (std::size_t x = 0; x < out.size(); ++x) {
      int j;
      const std::array<double, 4> b = basis(x, j);
      double s = 0;
      for (int a = 0; a < 4; ++a)
        s += coefficients[static_cast<std::size_t>(j + a)] * b[static_cast<std::size_t>(a)];
      out[x] = s;
    }
  }

  // b(x)^T Z b(x) at every point, Z the band of the inverse.
  void quadratic(const Band& z, std::vector<double>& out) const {
    for (std::size_t x = 0; x < out.size(); ++x) {
      int j;
      const std::array<double, 4> b = basis(x, j);
      double s = 0;
      for (int a = 0; a < 4; ++a) {
        double row = z.at(j + a, j + a) * b[static_cast<std::size_t>(a)];
        for (int c = 0; c < a; ++c)
          row += 2 * z.at(j + a, j + c) * b[static_cast<std::size_t>(c)];
        s += row * b[static_cast<std::size_t>(a)];
      }
      out[x] = s;
    }
  }

 private:
  std::array<double, 4> basis(std::size_t x, int& first) const {
    const double s = static_cast<double>(x) * scale_;
    first = std::min(static_cast<int>(s), pieces_ - 1);
    const double t = s - first, u = 1 - t, t2 = t * t, t3 = t2 * t;
    return {u * u * u / 6, (3 * t3 - 6 * t2 + 4) / 6, (-3 * t3 + 3 * t2 + 3 * t + 1) / 6, t3 / 6};
  }

  int pieces_;
  double scale_;
  std::span<const double> flux_;
  const std::vector<char>* out_ = nullptr;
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
  }
  int size() const { return terms_; }
  int width() const { return terms_ - 1; }

  void start(std::span<const double> flux, const std::vector<char>& out) {
    flux_ = flux;
    const std::size_t l = moments(), p = static_cast<std::size_t>(terms_);
    moment_.assign(l, 0.0);
    rhs_.assign(p, 0.0);
    std::array<double, kBlock> u, prev, cur, y;
    for (std::size_t x0 = 0; x0 < flux.size(); x0 += kBlock) {
      const std::size_t b = std::min(kBlock, flux.size() - x0);
      for (std::size_t i = 0; i < b; ++i) {
        const bool in = !out[x0 + i];
        u[i] = position(x0 + i);
        prev[i] = in ? 1.0 : 0.0;  // P_0, scaled by whether the point is in
        cur[i] = prev[i] * u[i];
        y[i] = in ? flux[x0 + i] : 0.0;
      }
      moment_[0] += sum(prev.data(), b);
      rhs_[0] += dot(prev.data(), y.data(), b);
      for (std::size_t k = 1; k < l; ++k) {
        if (k > 1) {
          const double alpha = alpha_(k), beta = beta_(k);
          for (std::size_t i = 0; i < b; ++i)
            prev[i] = alpha * u[i] * cur[i] - beta * prev[i];
          std::swap(prev, cur);
        }
        moment_[k] += sum(cur.data(), b);
        if (k < p)
          rhs_[k] += dot(cur.data(), y.data(), b);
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
          prev = alpha_(k) * u * cur - beta_(k) * prev;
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
  static constexpr std::size_t kBlock = 256;

  std::size_t moments() const { return static_cast<std::size_t>(2 * terms_ - 1); }
  double position(std::size_t x) const { return static_cast<double>(x) * step_ - 1; }
  // P_k = alpha_k u P_(k-1) - beta_k P_(k-2)
  static double alpha_(std::size_t k) {
    return static_cast<double>(2 * k - 1) / static_cast<double>(k);
  }
  static double beta_(std::size_t k) { return static_cast<double>(k - 1) / static_cast<double>(k); }
  static double sum(const double* v, std::size_t n) {
    double s0 = 0, s1 = 0;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      s0 += v[i];
      s1 += v[i + 1];
    }
    return i < n ? s0 + s1 + v[i] : s0 + s1;
  }
  static double dot(const double* v, const double* w, std::size_t n) {
    double s0 = 0, s1 = 0;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      s0 += v[i] * w[i];
      s1 += v[i + 1] * w[i + 1];
    }
    return i < n ? s0 + s1 + v[i] * w[i] : s0 + s1;
  }
  // The coefficient of P_(j+k-2r) in P_j P_k, r <= min(j, k).
  double product(int j, int k, int r) const {
    const auto a = [this](int i) { return a_[static_cast<std::size_t>(i)]; };
    const int l = j + k - 2 * r;
    return a(j - r) * a(r) * a(k - r) / a(j + k - r) * (2.0 * l + 1) / (2.0 * (j + k - r) + 1);
  }
  // sum_k c_k P_k(u_x) at every point.
  void series(const std::vector<double>& c, std::vector<double>& out) const {
    std::array<double, kBlock> u, prev, cur, acc;
    for (std::size_t x0 = 0; x0 < out.size(); x0 += kBlock) {
      const std::size_t b = std::min(kBlock, out.size() - x0);
      for (std::size_t i = 0; i < b; ++i) {
        u[i] = position(x0 + i);
        prev[i] = 1;
        cur[i] = u[i];
        acc[i] = c[0] + (c.size() > 1 ? c[1] * u[i] : 0.0);
      }
      for (std::size_t k = 2; k < c.size(); ++k) {
        const double alpha = alpha_(k), beta = beta_(k), ck = c[k];
        for (std::size_t i = 0; i < b; ++i) {
          const double next = alpha * u[i] * cur[i] - beta * prev[i];
          prev[i] = cur[i];
          cur[i] = next;
          acc[i] += ck * next;
        }
      }
      std::copy_n(acc.begin(), b, out.begin() + static_cast<std::ptrdiff_t>(x0));
    }
  }

  int terms_;
  double step_;
  std::vector<double> a_;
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

struct Solved {
  Band factors;
  std::vector<double> coefficients;
};

template <class Basis>
bool solveFit(const Basis& basis, Solved& solved) {
  Band m(basis.size(), basis.width());
  std::vector<double> rhs(static_cast<std::size_t>(basis.size()), 0.0);
  basis.system(m, rhs);
  if (!factor(m))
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
  if (!solveFit(basis, solved))
    throw ToolError(ErrorKind::Content, "cannot fit " + describe(o) + " to " +
                                            std::to_string(fit.used) +
                                            " points: the least-squares system is singular");
  fit.continuum.assign(n, 0.0);
  basis.evaluate(solved.coefficients, fit.continuum);

  // sum r^2 over the points in the fit, and their largest |flux|
  double squares = 0, scale = 0;
  const auto scatter = [&] {
    squares = 0;
    scale = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (!fit.rejected[i]) {
        const double r = flux[i] - fit.continuum[i];
        squares += r * r;
        scale = std::max(scale, std::fabs(flux[i]));
      }
    fit.sigma = std::sqrt(squares / static_cast<double>(fit.used));
  };
  scatter();

  std::vector<std::size_t> gone;
  const std::size_t floor = std::max(kMinFitPoints, p);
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
    if (fit.used - gone.size() < floor) {
      undo();
      fit.stop = IterativeFit::Stop::PointFloor;
      break;
    }
    for (const std::size_t k : gone)
      fit.rejected[k] = 1;
    basis.remove(gone);
    Solved next{Band(0, 0), {}};
    if (!solveFit(basis, next)) {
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
