/*
 * Evaluates cubic Bézier timing curves whose end points are (0,0) and (1,1). For a given time t, x
 * is solved for the curve parameter by Newton steps or by bisection, and y at that parameter is
 * the eased progress. ease picks the control points for each curve.
 */
#include "presence/motion.h"

#include <algorithm>
#include <cmath>

namespace vesk::presence {

namespace {

double bezier(double a, double b, double s) {
  const double r = 1 - s;
  return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double bezier_slope(double a, double b, double s) {
  const double r = 1 - s;
  return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

}  // namespace

// For example, control points (1/3,1/3) and (2/3,2/3) make x(s) = s, so the first Newton check
// returns t itself. Settle's y1 of 1.2 gives y about 1.011 at s = 0.8, which is above 1 before the
// curve comes to rest.
double cubic_bezier(double x1, double y1, double x2, double y2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0 || t == 1) return t;
  // The curve's parameter at time t: Newton's method, falling back to
  // bisection where the slope is too flat to trust.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, s) - t;
    if (std::abs(error) < 1e-7) return bezier(y1, y2, s);
    const double slope = bezier_slope(x1, x2, s);
    if (std::abs(slope) < 1e-6) break;
    s -= error / slope;
  }
  double lo = 0, hi = 1;
  s = t;
  // Bisection restarts from s = t and keeps the half whose x range contains t; x never falls as s
  // rises while the x control values lie in 0...1.
  for (int i = 0; i < 60; ++i) {
    const double x = bezier(x1, x2, s);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return bezier(y1, y2, s);
}

double ease(platform::Curve curve, double t) {
  switch (curve) {
    case platform::Curve::Settle: return cubic_bezier(0.22, 1.2, 0.36, 1.0, t);
    case platform::Curve::EaseIn: return cubic_bezier(0.42, 0, 1, 1, t);
    case platform::Curve::EaseOut: return cubic_bezier(0, 0, 0.58, 1, t);
  }
  return t;
}

}  // namespace vesk::presence
