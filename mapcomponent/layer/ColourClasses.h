#pragma once
// Colour classes beside the colour-by ramp of one class per area: a few classes by equal
// intervals, by quantiles or by natural breaks, coloured from a sequential palette.
#include <QString>
#include <cstddef>
#include <vector>

#include "Types.h"

namespace mapcomponent {

enum class ClassMethod { EqualInterval, Quantile, NaturalBreaks };
enum class Palette { Classic, Viridis, YellowGreenBlue };

// The breaks of `classes` classes over `sorted` values (ascending, no missing ones), in the
// renderer's sense: a value equal to a break belongs to the class that starts there. Fewer
// breaks come back when the values do not part into that many classes (ties, few values).
std::vector<double> equalIntervalBreaks(const std::vector<double>& sorted, int classes);
std::vector<double> quantileBreaks(const std::vector<double>& sorted, int classes);
// Jenks' natural breaks: the classes with the least sum of squared deviations from their
// means, by Fisher's dynamic programme. Exact over the distinct values while there are at most
// kExactNaturalBreaks of them; above that the programme runs over an evenly spaced sample of
// kNaturalBreakSample of the sorted values (Jenks over a sample), so a break is a sampled value.
std::vector<double> naturalBreaks(const std::vector<double>& sorted, int classes);
inline constexpr size_t kExactNaturalBreaks = 3000;
inline constexpr size_t kNaturalBreakSample = 3000;

std::vector<double> classBreaks(ClassMethod method, const std::vector<double>& sorted, int classes);

// `classes` colours from the palette's low end to its high end.
std::vector<Colour> paletteColours(Palette palette, int classes);
QString paletteName(Palette palette);
QString classMethodName(ClassMethod method);

}  // namespace mapcomponent
