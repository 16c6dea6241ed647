// The application's own skinned message box: message background, a title
// strip for the kind of message, the text and one OK button. Not modal; its
// creator places and shows it.
#pragma once

#include "app/widgets/skin_window.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>

class QLabel;
class SkinButton;

class MessageWindow : public QWidget {
    Q_OBJECT

public:
    enum Kind { Information = 0, Warning = 1, Error = 2, About = 3 };

    // `centred` chooses the text's alignment. With `keepOnClose` a close
    // only hides the window for reuse.
    MessageWindow(QString text, int kind, QWidget* parent, bool keepOnClose, bool centred);
    ~MessageWindow() override;

    QString messageText() const { return text; }
    int messageKind() const { return kind; }
    bool keepsOnClose() const { return keepOnClose; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum ImageIndex {
        Background,
        Mask,
        OkNormal,
        OkClick,
        OkRollover,
        TitleInfo,
        TitleWarning,
        TitleError,
        TitleAbout,
        ImageCount
    };

    void initImagePaths();
    QPixmap* titleStripOf(int kind);

    QString text;
    int kind;
    QLabel* titleLabel = nullptr;
    QLabel* textLabel = nullptr;
    SkinButton* okButton = nullptr;
    std::array<QPixmap, ImageCount> images;
    std::array<QString, ImageCount> imagePaths;
    WindowDrag drag;
    bool keepOnClose;
};
