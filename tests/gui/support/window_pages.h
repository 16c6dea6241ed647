// Reading both pages of the main window back: buttons and cells of the
// configuration page, cells of the information table, pictures of both.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QStackedWidget>
#include <QTableWidget>
#include <array>
#include <string>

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

inline std::string informationCell(HVRaidMgrDlg& window, int row, int column) {
    const QTableWidgetItem* item = window.informationPage()->tableWidget()->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// Pictures of both pages of the window, as build/screens/NAME-PAGE.png.
inline void savePages(HVRaidMgrDlg& window, const std::string& name) {
    const char* const pageNames[] = {"information", "configuration"};
    for (int index = 0; index < 2; ++index) {
        window.pages()->setCurrentIndex(index);
        QApplication::processEvents();
        EXPECT_TRUE(saveScreen(renderShaped(&window), QString::fromStdString(name + "-" + pageNames[index])));
    }
}

}  // namespace windowtest
