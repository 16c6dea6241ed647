#include "app/windows/configuration_page.h"

ConfigurationPage::ConfigurationPage(QPixmap* background, char controllerIndex)
    : QWidget(nullptr), background(background), controllerIndex(static_cast<uint8_t>(controllerIndex)) {}

ConfigurationPage::~ConfigurationPage() { configureThread.wait(); }

void ConfigurationPage::slotSelectRaid0() {}
void ConfigurationPage::slotSelectRaid1() {}
void ConfigurationPage::slotSelectRaidJBOD() {}
void ConfigurationPage::slotSelectNonRaid() {}
void ConfigurationPage::slotCheckButtonPressed(int) {}
void ConfigurationPage::slotChangePassword() {}
void ConfigurationPage::slotCancel() {}
void ConfigurationPage::slotConfigureRaid() {}
void ConfigurationPage::slotRefreshGUIData(bool) {}
void ConfigurationPage::slotUpdateSelectedInfo(QByteArray) {}
void ConfigurationPage::slotUpdateFinish(bool, int) {}
void ConfigurationPage::slotControllerChanged(int) {}
void ConfigurationPage::contextMenuEvent(QContextMenuEvent*) {}
