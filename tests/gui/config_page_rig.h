// What the configuration page's tests share: a simulated enclosure scanned
// into g_raidApi, the page built over it, its children by name, a catcher
// that answers the page's modal boxes and dialogs, and the metadata sector
// of a disk image.
#pragma once

#include "gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/hvraidapi.h"
#include "app/widgets/disk_chart.h"
#include "app/widgets/shaped_button.h"
#include "app/widgets/skin_button.h"
#include "app/windows/configuration_page.h"
#include "app/windows/setup_dialog.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace cfgtest {

using Sector = std::array<uint8_t, 512>;

// What one modal box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers every modal box and password dialog that opens while it lives: a
// box with the next queued answer (Yes for a question, Ok otherwise when
// none is queued), a dialog with `onDialog` (closed without OK when unset).
// `overWidget`, when set, is drawn under each box's picture.
class ModalAnswerer {
public:
    ModalAnswerer() {
        timer.setInterval(15);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answer(); });
        timer.start();
    }

    std::vector<SeenBox> boxes;
    std::deque<QMessageBox::StandardButton> answers;
    std::function<void(SetupDialog&)> onDialog;
    // Runs while a box is still open, before it is answered.
    std::function<void(const SeenBox&)> beforeAnswer;
    int dialogsSeen = 0;
    QWidget* overWidget = nullptr;
    QString shotPrefix;  // non-empty: every box is saved as PREFIX-N

    QStringList texts() const {
        QStringList all;
        for (const SeenBox& b : boxes) all << b.text;
        return all;
    }

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<SetupDialog*>(modal)) {
            ++dialogsSeen;
            if (!shotPrefix.isEmpty()) saveShot(*dialog, QStringLiteral("dialog%1").arg(dialogsSeen));
            if (onDialog)
                onDialog(*dialog);
            else
                dialog->close();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible()) return;
        SeenBox seen{
            box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
            box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton};
        boxes.push_back(seen);
        if (!shotPrefix.isEmpty()) saveShot(*box, QString::number(boxes.size()));
        if (beforeAnswer) beforeAnswer(seen);
        QMessageBox::StandardButton reply =
            seen.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        if (!answers.empty()) {
            reply = answers.front();
            answers.pop_front();
        }
        if (QAbstractButton* button = box->button(reply))
            button->click();
        else
            box->done(0);
    }

    // The box drawn in the middle of the widget it belongs to.
    void saveShot(QWidget& box, const QString& suffix) {
        const QImage boxImage = renderShaped(&box);
        QImage shot = boxImage;
        if (overWidget) {
            shot = overWidget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            QPainter p(&shot);
            p.fillRect(shot.rect(), QColor(0, 0, 0, 60));
            p.drawImage((shot.width() - boxImage.width()) / 2, (shot.height() - boxImage.height()) / 2,
                        boxImage);
        }
        (void)saveScreen(shot, QStringLiteral("%1-%2").arg(shotPrefix, suffix));
    }

    QTimer timer;
};

// Standard error goes to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : path(file) {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        FILE* f = std::fopen(file.c_str(), "w");
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrCapture() { restore(); }
    QByteArray text() {
        restore();
        QFile f(QString::fromStdString(path.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void restore() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    std::filesystem::path path;
    int saved = -1;
};

// Types into the dialog's rows and presses its OK.
inline std::function<void(SetupDialog&)> typeAndOk(QStringList rows) {
    return [rows](SetupDialog& d) {
        for (int r = 0; r < rows.size(); ++r)
            if (auto* edit = d.findChild<QLineEdit*>(QStringLiteral("passwordEdit%1").arg(r)))
                edit->setText(rows[r]);
        d.findChild<SkinButton*>(QStringLiteral("okButton"))->click();
    };
}

// An 8-byte password field from text, zero-padded.
inline std::array<char, 8> passwordField(const QByteArray& text) {
    std::array<char, 8> field{};
    std::copy_n(text.constData(), std::min<qsizetype>(text.size(), 8), field.begin());
    return field;
}

inline bool passwordResultIsClear() {
    const PasswordDialogResult zero{};
    return std::memcmp(&g_raidApi.passwordResult, &zero, sizeof zero) == 0;
}

// An enclosure in a folder of its own, scanned into g_raidApi, with the page
// over it. A successful configuration refreshes the page as the main window
// does on its notice.
class PageRig {
public:
    explicit PageRig(const hvtest::EnclosureBuilder& enclosure) : PageRig(enclosure.json()) {}
    explicit PageRig(const std::string& json) {
        dir.write("enclosure.json", json);
        platform = std::make_unique<hvtest::ScopedSimPlatform>(enclosureFile());
        rescan();
    }
    ~PageRig() {
        page.reset();
        g_raidApi.busy = 0;
        g_raidApi.passwordResult = {};
        platform.reset();
    }

    std::filesystem::path enclosureFile() const { return dir / "enclosure.json"; }

    void rescan() { g_raidApi.controllersPresent = g_raidApi.scanControllers() > 0 ? 1 : 0; }

    // The enclosure changes and the monitor's rescan and notice reach the
    // page, as they do while one of its boxes is open.
    void replug(const hvtest::EnclosureBuilder& enclosure) {
        dir.write("enclosure.json", enclosure.json());
        rescan();
        page->slotRefreshGUIData(false);
    }

    // Sector writes that reached any bridge since the recorder was cleared.
    std::size_t sectorWrites() const { return platform->recorder().commandCount(hvtest::isSectorWrite); }

    ConfigurationPage& build(char controller = 0) {
        page = std::make_unique<ConfigurationPage>(&background, controller);
        QObject::connect(page.get(), &ConfigurationPage::signalUpdateUI, page.get(),
                         [this](bool, HVB74X_EVENTINFO*, int) {
                             ++notices;
                             rescan();
                             page->slotRefreshGUIData(false);
                         });
        page->show();
        return *page;
    }

    ShapedButton* mode(int id) const { return child<ShapedButton>(QStringLiteral("modeButton%1").arg(id)); }
    QPushButton* apply() const { return child<QPushButton>(QStringLiteral("applyButton")); }
    QPushButton* cancel() const { return child<QPushButton>(QStringLiteral("cancelButton")); }
    QTableWidget* table() const { return child<QTableWidget>(QStringLiteral("volumeTable")); }
    QLabel* label(const char* name) const { return child<QLabel>(QLatin1String(name)); }
    QString cellText(int row, int column) const {
        const QTableWidgetItem* item = table()->item(row, column);
        return item ? item->text() : QString();
    }
    QStringList row(int r) const { return {cellText(r, 0), cellText(r, 1), cellText(r, 2), cellText(r, 3)}; }
    std::array<bool, 4> modesEnabled() const {
        return {mode(1)->isEnabled(), mode(2)->isEnabled(), mode(3)->isEnabled(), mode(4)->isEnabled()};
    }

    // A press and a release over the button, as a user's click.
    static void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

    // The metadata sector of an image: it lies at last LBA - 14.
    Sector metadataSector(const std::string& image, uint64_t sectors) const {
        Sector s{};
        std::ifstream in(dir / image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>((sectors - 1 - 14) * 512));
        in.read(reinterpret_cast<char*>(s.data()), s.size());
        return s;
    }
    void writeBytes(const std::string& image, std::streamoff offset, const QByteArray& bytes) const {
        std::fstream out(dir / image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.write(bytes.constData(), bytes.size());
    }

    hvtest::TempDir dir;
    std::unique_ptr<hvtest::ScopedSimPlatform> platform;
    QPixmap background{QStringLiteral(":/Images/subpage_bg.bmp")};
    std::unique_ptr<ConfigurationPage> page;
    int notices = 0;

private:
    template <class W>
    W* child(const QString& name) const {
        return page->findChild<W*>(name);
    }
};

}  // namespace cfgtest
