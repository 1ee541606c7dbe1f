#pragma once
// The jaw linkages: the jaw joint's travel v (metres) to the angle (radians) of the part it drives.
// Every one gives a finite angle for any v, so a bad jaw value never reaches the model as NaN.
namespace jaw_linkages {

// Four-bar jaw of the second line's first generation: a, b, e in millimetres, offset in degrees.
// Where the bar cannot close, the offset itself (in radians).
double linkage_a(double v, double a, double b, double e, double offset_degrees);

// Later jaws: a, b, c in metres, theta0 in radians, x0 in metres. Where the bars cannot close, 0.7.
double linkage_b(double v, double a, double b, double c, double theta0, double x0);

// The second line's cutter. Where it cannot close (or the rod reaches the pivot), 0.
double cutter_linkage(double v);

} // namespace jaw_linkages
