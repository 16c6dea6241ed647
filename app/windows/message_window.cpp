/*
 * Builds and runs the application's frameless skinned message box. The constructor first fills the
 * image paths, loads one pixmap per ImageIndex slot, shapes the window from the background and its
 * mask, and then lays out three things over the background: the title strip chosen by the message
 * kind, a word-wrapped text label and an OK button. The three mouse handlers hand presses, moves
 * and releases to the WindowDrag member so the window can be dragged. Closing either really closes
 * the window or only hides it, as the constructor's keepOnClose flag decides.
 */
#include "app/windows/message_window.h"

#include "app/widgets/skin_button.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>

MessageWindow::MessageWindow(QString text, int kind, QWidget* parent, bool keepOnClose, bool centred)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      text(std::move(text)),
      kind(kind),
      keepOnClose(keepOnClose) {
    // The paths must be filled before the loop below reads them. Each pixmap is loaded by its
    // index, so the order of the path list must follow the ImageIndex enum.
    initImagePaths();
    for (int i = 0; i < ImageCount; ++i) images[i] = QPixmap(imagePaths[i]);

    applyWindowSkin(this, images[Background], images[Mask]);
    const int w = images[Background].width();
    const int h = images[Background].height();

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setPixmap(*titleStripOf(kind));
    titleLabel->setGeometry(QRect(QPoint(130, 0), images[TitleInfo].size()));
    titleLabel->show();

    textLabel = new QLabel(this->text, this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setFont(QFont(QStringLiteral("Verdana"), 9, QFont::Bold));
    textLabel->setWordWrap(true);
    textLabel->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    // The text area is the background inset by 65 px on the left and right, starting 85 px down
    // and ending 75 px above the bottom. For a 400 by 250 background this gives a 270 by 90 box at
    // (65, 85).
    textLabel->setGeometry(65, 85, w - 130, h - 160);
    textLabel->show();

    okButton = new SkinButton(this);
    okButton->setObjectName(QStringLiteral("okButton"));
    placeBottomButton(okButton, &images[OkNormal], &images[OkClick], &images[OkRollover], size());
    okButton->setCaption(tr("OK"));
    okButton->setToolTip(tr("OK button"));
    // OK goes through close() rather than hide(), so closeEvent decides whether the window is
    // kept.
    connect(okButton, &QAbstractButton::clicked, this, &QWidget::close);
    okButton->show();
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::initImagePaths() {
    imagePaths = {
        QStringLiteral(":/Images/message.bmp"),         QStringLiteral(":/Images/message_mask.bmp"),
        QStringLiteral(":/Images/button_normal.bmp"),   QStringLiteral(":/Images/button_click.bmp"),
        QStringLiteral(":/Images/button_rollover.bmp"), QStringLiteral(":/Images/title_info.bmp"),
        QStringLiteral(":/Images/title_warning.bmp"),   QStringLiteral(":/Images/title_error.bmp"),
        QStringLiteral(":/Images/title_about.bmp"),
    };
}

// Any kind outside Information, Warning and Error, About included, gets the about strip. The
// pointer points into this window's own image array.
QPixmap* MessageWindow::titleStripOf(int kind) {
    switch (kind) {
        case Information:
            return &images[TitleInfo];
        case Warning:
            return &images[TitleWarning];
        case Error:
            return &images[TitleError];
        default:
            return &images[TitleAbout];
    }
}

void MessageWindow::mousePressEvent(QMouseEvent* event) { drag.press(event); }

void MessageWindow::mouseReleaseEvent(QMouseEvent*) { drag.release(); }

void MessageWindow::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }

void MessageWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event leaves the widget alive and only hidden, so its creator can show the same
    // box again. Accepting it lets the close go ahead.
    if (keepOnClose) {
        hide();
        event->ignore();
    } else {
        event->accept();
    }
}
