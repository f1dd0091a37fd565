// Designed fonts on this desktop: the faces the forms were designed with are mapped to installed
// metric-compatible faces, and heights are given in pixels as designed, whatever the screen's DPI.
#pragma once

class QWidget;

namespace quor {

// "MS Sans Serif" -> Liberation Sans, "Bookman Old Style" -> URW Bookman (and the like).
void InstallFontSubstitutions();

// A widget of a .ui form may carry the dynamic property "pixelHeight" (int): its font gets that
// pixel size. Applied to `root` and all its descendants; children that inherit the font of a
// resized parent follow it.
void ApplyDesignedFonts(QWidget* root);

// A font size in points as the designed screen (96 dpi) draws it, in pixels; 0 for sizes that
// give no usable height.
int PointsToPixels(long long points);

}  // namespace quor
