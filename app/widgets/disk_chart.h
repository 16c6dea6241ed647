// One painted capacity shape: a rectangle, rounded rectangle, ellipse, up to
// three pie segments or a path, filled and outlined, with a picture and text
// or a text alone drawn over it. The pages build their bars, pies and legend
// swatches from these.
#pragma once

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class DiskChart : public QWidget {
    Q_OBJECT

public:
    enum ChartShape : int {
        Rectangle = 0,
        RoundedRectangle = 1,
        Ellipse = 2,
        PieSegments = 3,
        Path = 4,
    };
    enum ChartContent : int {
        None = 0,
        PixmapAndText = 1,
        TextOnly = 2,
    };
    static constexpr int kMaxPieSegments = 3;

    DiskChart(QWidget* parent, QColor background);

    void setShape(int kind, QRect rect);
    void setChartBrush(QBrush brush, bool repaint);
    void setPixmapAndText(QPixmap picture, QString caption, bool repaint);
    void setCaption(QString caption, bool repaint);
    void setPenColor(QColor color);
    void setPenStyle(int width, Qt::PenStyle style);
    // `count` is clamped to 0..3; entries beyond it keep their old values.
    void setPieSegments(int count, const int* starts, const int* spans, const QBrush* brushes);

    // What the chart will draw, for the pages' tests.
    int chartShape() const { return shapeKind; }
    QRect chartRect() const { return shapeRect; }
    QBrush chartBrush() const { return fillBrush; }
    QString chartText() const { return text; }
    // Where the text is drawn: beside the picture, or the whole shape.
    QRect textArea() const;
    int chartContent() const { return contentMode; }
    QColor chartPenColor() const { return penColor; }
    int chartPenWidth() const { return penWidth; }
    Qt::PenStyle chartPenStyle() const { return static_cast<Qt::PenStyle>(penStyle); }
    int pieSegmentCount() const { return segmentCount; }
    int pieSegmentStart(int i) const { return segmentStarts[i]; }
    int pieSegmentSpan(int i) const { return segmentSpans[i]; }
    QBrush pieSegmentBrush(int i) const { return segmentBrushes[i]; }

signals:
    void MouseDoubleClicked(int nDiskPortID);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPainterPath shapePath;
    int shapeKind = Rectangle;
    QBrush fillBrush{Qt::blue, Qt::Dense5Pattern};
    QRect shapeRect{0, 0, 100, 40};
    QPixmap pixmap;
    QString text;
    int penWidth = 3;
    int penStyle = Qt::SolidLine;
    QColor penColor{"darkslateblue"};
    int contentMode = None;
    int segmentStarts[kMaxPieSegments]{};
    int segmentSpans[kMaxPieSegments]{};
    QBrush segmentBrushes[kMaxPieSegments];
    int segmentCount = 0;
    bool clickable = false;
    int diskPortId = -1;
};
