#pragma once
// The smoothing spline of Reinsch (1967): of all curves g with
//   sum(((y_i - g(x_i)) / e_i)^2) <= S,
// the one of least bending, the integral of g''^2; a natural cubic spline
// with a knot at every x_i. With S the number of points, the curve keeps
// what the values show beyond their errors and smooths the rest.
#include <span>
#include <vector>

namespace kora::interchange {

// The smoothed values g(x_i). x strictly increasing, e positive and finite;
// fewer than three points, or a system that cannot be solved, give y back.
// When the weighted straight line already meets S, the line.
std::vector<double> smoothingSpline(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> e, double S);

}  // namespace kora::interchange
