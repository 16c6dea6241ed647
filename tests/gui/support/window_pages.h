// Reading both pages of the main window back: buttons and cells of the
// configuration page, cells of the information table, pictures of both.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QStackedWidget>
#include <QStringList>
#include <QTableWidget>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

#include "app/windows/configuration_page.h"
#include "app/windows/main_window.h"
#include "app/windows/raid_disk_page.h"

namespace windowtest {

inline QAbstractButton* pageButton(ConfigurationPage* page, const QString& name) {
    return page->findChild<QAbstractButton*>(name);
}

inline std::array<bool, 4> modesEnabled(ConfigurationPage* page) {
    std::array<bool, 4> enabled{};
    for (int m = 0; m < 4; ++m)
        enabled[m] = pageButton(page, QStringLiteral("modeButton%1").arg(m + 1))->isEnabled();
    return enabled;
}

inline std::string configurationCell(ConfigurationPage* page, int row, int column) {
    const QTableWidgetItem* item =
        page->findChild<QTableWidget*>(QStringLiteral("volumeTable"))->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

inline QStringList configurationRow(ConfigurationPage* page, int row = 0) {
    QStringList cells;
    for (int column = 0; column < 4; ++column)
        cells << QString::fromStdString(configurationCell(page, row, column));
    return cells;
}

// A list one item a line, as a failure prints it readably.
inline std::string lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

inline std::string informationCell(HVRaidMgrDlg& window, int row, int column) {
    const QTableWidgetItem* item = window.informationPage()->tableWidget()->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// A picture of the window showing page `index` (0 information, 1
// configuration), as build/screens/NAME.png.
inline void savePage(HVRaidMgrDlg& window, int index, const std::string& name) {
    window.pages()->setCurrentIndex(index);
    QApplication::processEvents();
    EXPECT_TRUE(saveScreen(renderShaped(&window), QString::fromStdString(name)));
}

// Pictures of both pages of the window, as build/screens/NAME-PAGE.png.
inline void savePages(HVRaidMgrDlg& window, const std::string& name) {
    savePage(window, 0, name + "-information");
    savePage(window, 1, name + "-configuration");
}

// Runs the event loop until `done` or the limit.
inline void processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace windowtest
