#pragma once
// The timing curves of the panel animations: progress through the duration
// (0...1) to progress of the change. `Settle` overshoots a little before it
// comes to rest.
#include "platform/quick_panel.h"

namespace vesk::presence {

double ease(platform::Curve curve, double t);

// A cubic Bézier timing function through (0,0), (x1,y1), (x2,y2), (1,1).
double cubic_bezier(double x1, double y1, double x2, double y2, double t);

}  // namespace vesk::presence
