// The skin's colours, fonts, outlines and the drawing pieces several pictures
// share.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>

namespace skingen {

namespace colours {
inline const QColor panelTeal{0x98, 0xCA, 0xCB};  // tree, tables and charts
inline const QColor tealLight{0xC6, 0xE3, 0xE4};
inline const QColor tealMid{0x4E, 0x8F, 0x91};
inline const QColor tealDark{0x2F, 0x6E, 0x70};
inline const QColor tealDeep{0x1E, 0x4C, 0x4E};
inline const QColor panelTop{0xF4, 0xF9, 0xF9};
inline const QColor panelBottom{0xE1, 0xEE, 0xEE};
inline const QColor frameTop{0x58, 0x61, 0x63};
inline const QColor frameBottom{0x2B, 0x31, 0x33};
inline const QColor outline{0x16, 0x1B, 0x1C};
inline const QColor ledGreen{0x3C, 0xD0, 0x4A};
inline const QColor infoBlue{0x2F, 0x74, 0xD0};
inline const QColor warnAmber{0xE8, 0x9A, 0x12};
inline const QColor errorRed{0xCC, 0x33, 0x2B};
inline const QColor dataOrange{0xFF, 0xA5, 0x00};  // "orange" of the charts
inline const QColor dataBlue{0x7B, 0x68, 0xEE};    // "mediumslateblue"
}  // namespace colours

// "Verdana" where installed, else DejaVu Sans (always on Debian).
QFont uiFont(qreal pixelSize, bool bold);

// The caption bars' grey: #616161, #505050 at 0.5, #434343 at 0.6, #656565.
QLinearGradient captionGradient(qreal top, qreal bottom);
QLinearGradient verticalGradient(qreal top, qreal bottom, const QColor& from, const QColor& to);

QImage blankImage(int width, int height, const QColor& fill = Qt::transparent);
QPainter& prepare(QPainter& p);  // antialiasing on

// Shapes given row by row as the pixels cut away at each end.
struct RowCut {
    int left = 0;
    int right = 0;
};
using Outline = std::function<RowCut(int row, int height)>;

Outline mainWindowOutline();
Outline messageOutline();
Outline modeButtonOutline();
Outline tabOutline();

bool insideOutline(const Outline& outline, const QSize& size, int x, int y);
// Black inside, white outside.
QImage maskImage(const QSize& size, const Outline& outline);
// Paints the outermost pixel ring inside the outline with `edge` and the ring
// within it with `bevel` (bevel may be transparent); outside pixels get `outside`.
void paintRim(QImage& image, const Outline& outline, const QColor& edge, const QColor& bevel,
              const QColor& outside);

// Draws `text` centred in `box`, shrinking the font until it fits the width.
void drawFittedText(QPainter& p, const QRectF& box, const QString& text, qreal pixelSize, bool bold,
                    const QColor& colour, const QColor& shadow = Qt::transparent);

// A hard disk seen from slightly above, filling `box`.
void drawDrive(QPainter& p, const QRectF& box, bool active, bool dimmed = false);
// A disk cylinder with `bands` data bands coloured as given (transparent: empty).
void drawCylinder(QPainter& p, const QRectF& box, const QList<QColor>& bands);
// A round badge with a white glyph: 'i', '!', 'x', '?', 'v' (tick).
void drawBadge(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour, char glyph);
void drawGlyph(QPainter& p, const QRectF& box, char glyph, const QColor& colour, qreal width);
void drawGear(QPainter& p, const QPointF& centre, qreal radius, const QColor& fill, const QColor& line);

}  // namespace skingen
