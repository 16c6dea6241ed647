// hvraidmgr: start-up, run and exit.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <memory>

#include "Images/skin_resources.h"
#include "access/platform/raised_privileges.h"
#include "app/command_line.h"
#include "app/controller_dump.h"
#include "app/hvraidapi.h"
#include "app/windows/main_window.h"

int main(int argc, char** argv) {
    // File capabilities, set-uid, set-gid, or a capability that a user other
    // than root was handed (an ambient one passes secure execution by): Qt
    // would load plugins and read settings that the calling user chooses,
    // with the raised privileges. First of all, before Qt starts.
    if (hvplatform::runsWithRaisedPrivileges()) {
        std::fputs(
            "hvraidmgr: will not run with raised privileges (set-uid or set-gid to another user or group, or, "
            "for a user other than root, any capability, a file capability or an ambient one); "
            "CAP_SYS_RAWIO belongs to the pass-through helper hvraid-passthrough, never to hvraidmgr\n",
            stderr);
        return 2;
    }

    registerSkinResources();
    // Nothing of Qt runs on any thread before this object: Qt takes the
    // first thread that touches it for its main thread.
    auto app = std::make_unique<QApplication>(argc, argv);
    g_raidApi.setDirectory(QCoreApplication::applicationDirPath());

    // Another instance is alive: leave silently.
    if (g_raidApi.heartbeat(false)) {
        app.reset();
        return 1;
    }
    g_raidApi.heartbeat(true);

    if (g_raidApi.scanControllers() >= 1) {
        writeControllerDump(g_raidApi.copyControllers());  // skipped silently when it cannot be opened
        g_raidApi.controllersPresent = 1;
    } else {
        g_raidApi.controllersPresent = 0;  // an earlier dump stays as it was
    }
    g_raidApi.heartbeat(true);

    auto window = std::make_unique<HVRaidMgrDlg>();
    if (startsHidden(QCoreApplication::arguments()))
        window->hide();
    else
        window->show();

    const int result = app->exec();
    // The window's destructor stops and joins both worker threads, so none
    // runs while the application object or g_raidApi goes.
    window.reset();
    app.reset();
    return result;
}
