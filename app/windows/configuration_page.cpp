// The configuration page's construction: its children, their places and
// its connections.
#include "app/windows/configuration_page.h"

#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <cstring>

#include "app/display_tables.h"
#include "app/hvraidapi.h"
#include "app/widgets/disk_chart.h"
#include "app/widgets/shaped_button.h"
#include "app/widgets/skin_button.h"

namespace {

// The controller label and the table's header sections both use this gradient, each joined with
// its own rules.
const QString kHeaderGradient = QStringLiteral(
    "background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #616161, stop: 0.5 #505050, stop: 0.6 "
    "#434343, stop:1 #656565);");

// The fill of every disk chart; it is the same colour the table's style sheet sets as #98CACB.
const QColor kChartBackground(0x98, 0xCA, 0xCB);

QGroupBox* titledBox(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setAlignment(Qt::AlignHCenter);
    return box;
}

}  // namespace

// The char index is cast to uint8_t, so a negative value such as -1 becomes 255. That value fails
// the bounds check in fillControllerCombo.
ConfigurationPage::ConfigurationPage(QPixmap* background, char controllerIndex)
    : QWidget(nullptr, Qt::WindowFlags()),
      background(background),
      controllerIndex(static_cast<uint8_t>(controllerIndex)) {
    // With no controllers present, the array stays zeroed and controllerCount stays 0, so the
    // label reads "No Controller".
    if (g_raidApi.controllersPresent) {
        const ControllerTable table = g_raidApi.copyControllers();
        // The whole member array is copied whatever the count. Only table.count says how many
        // entries the table lists.
        std::memcpy(controllers, table.controllers, sizeof controllers);
        controllerCount = table.count;
    }
    firstFill = true;

    const int W = background->width();
    const int H = background->height();
    // The height below a 75-pixel band, split between the Information and Status boxes. With H =
    // 475, half is 200: Information spans y 38 to 213 and Status spans 216 to 440.
    const int half = (H - 75) / 2;

    titleLabel = new QLabel(tr("<h3><font face=Verdana color=blue>%1 Configuration</font></h3>")
                                .arg(QStringLiteral("Raid Manager")),
                            this);
    titleLabel->setTextFormat(Qt::RichText);
    titleLabel->setGeometry(35, 8, 300, 24);

    const QFont f9(QStringLiteral("Verdana"), 9, QFont::Bold);

    controllerCombo = new QComboBox(this);
    controllerCombo->setObjectName(QStringLiteral("controllerCombo"));
    controllerCombo->setGeometry(10, 38, 150, 25);
    connect(controllerCombo, &QComboBox::currentIndexChanged, this,
            &ConfigurationPage::slotControllerChanged);

    controllerLabel = new QLabel(this);
    controllerLabel->setObjectName(QStringLiteral("controllerLabel"));
    const QString labelFrame =
        QStringLiteral("border: 2px solid white;border-radius: 4px;padding: 2px;color: white;");
    controllerLabel->setStyleSheet(labelFrame + kHeaderGradient);
    controllerLabel->setAlignment(Qt::AlignCenter);
    controllerLabel->setFont(f9);
    // Same rectangle as the combo box; the branch below shows only one of the two.
    controllerLabel->setGeometry(10, 38, 150, 25);

    // With more than one controller the user can switch through the combo box; with one or none, a
    // fixed label names it.
    if (controllerCount > 1) {
        controllerLabel->hide();
        comboShown = true;
        // From here on the code uses the member, because the char parameter of the same name
        // shadows it.
        fillControllerCombo(controllerCount, this->controllerIndex);
        controllerCombo->show();
    } else {
        controllerCombo->hide();
        comboShown = false;
        showControllerLabel();
    }

    // The box runs from y 68 down to H - 35, which leaves room for the password button at H - 21.
    titledBox(tr("Configure"), this)->setGeometry(10, 68, 150, H - 103);
    // This call loads every image. The info labels, the Apply and Cancel width and the password
    // button all read those images, so they must come after it.
    createModeButtons();
    updateModeButtons(this->controllerIndex, -1);

    // The box ends 26 pixels short of the right edge. The help label and the table stay inside
    // that margin.
    titledBox(tr("Information"), this)->setGeometry(175, 38, W - 201, half - 25);
    createInfoLabels();
    showModeHelp(0);

    titledBox(tr("Status"), this)->setGeometry(175, half + 16, W - 201, half + 24);
    createDiskCharts();

    // The table starts with no rows and four columns, 57 pixels high, and sits 18 pixels below the
    // Status box's top.
    volumeTable = new QTableWidget(0, 4, this);
    volumeTable->setObjectName(QStringLiteral("volumeTable"));
    volumeTable->verticalHeader()->hide();
    volumeTable->setHorizontalHeaderLabels({tr("No."), tr("Mode"), tr("Capacity"), tr("Disk No.")});
    const QString headerLook =
        QStringLiteral("color: white;border: 1px solid #6c6c6c;font-family: Verdana;font-size: 8pt;");
    volumeTable->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section {") +
                                                   kHeaderGradient + headerLook + QStringLiteral("}"));
    volumeTable->setStyleSheet(QStringLiteral("background-color: #98CACB"));
    volumeTable->setGeometry(180, half + 34, W - 211, 57);
    setColumnWidths();
    showView(-1, true, this->controllerIndex, false);

    // Apply and Cancel both take the reference image's width, with a 10-pixel gap between them.
    // With W = 600 and width 65, Apply spans 450 to 515 and Cancel spans 525 to 590.
    const int buttonWidth = images[ButtonWidthReference].width();
    applyButton = new QPushButton(QStringLiteral("&Apply"), this);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    applyButton->setFont(f9);
    applyButton->setEnabled(false);
    applyButton->setToolTip(tr("Apply the specified configuration..."));
    applyButton->setGeometry(W - buttonWidth - 85, H - 22, buttonWidth, 22);
    connect(applyButton, &QPushButton::clicked, this, &ConfigurationPage::slotConfigureRaid);

    cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setFont(f9);
    cancelButton->setEnabled(false);
    cancelButton->setToolTip(tr("Cancel the specified configuration..."));
    cancelButton->setGeometry(W - 75, H - 22, buttonWidth, 22);
    connect(cancelButton, &QPushButton::clicked, this, &ConfigurationPage::slotCancel);

    connect(&configureThread, &ConfigureRaidThread::UpdateFinishForBasicConfigure, this,
            &ConfigurationPage::slotUpdateFinish);
    connect(&configureThread, &ConfigureRaidThread::BridgeChangedBeforeWrite, this,
            &ConfigurationPage::showBridgesChanged);

    createPasswordButton();
    // The password change is also in the page's context menu.
    auto* changePassword = new QAction(tr("Change &Password..."), this);
    changePassword->setObjectName(QStringLiteral("changePasswordAction"));
    connect(changePassword, &QAction::triggered, this, &ConfigurationPage::slotChangePassword);
    addAction(changePassword);
    // A right click on the page lists its added actions as a menu, so the password change needs no
    // button click.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// A configuration in progress writes into the thread object, a member of
// the page: it ends before the page goes.
ConfigurationPage::~ConfigurationPage() { configureThread.wait(); }

void ConfigurationPage::fillControllerCombo(int count, uint8_t selected) {
    // Refilled without announcing: the page keeps its controller and mode.
    const QSignalBlocker quiet(controllerCombo);
    controllerCombo->clear();
    const QIcon icon(QStringLiteral(":/Images/Controller.png"));
    // Items are numbered from 1 for display but carry the 0-based index as their data.
    for (int i = 0; i < count; ++i) controllerCombo->addItem(icon, tr("Controller %1").arg(i + 1), i);
    // An out-of-range selection leaves the combo on its first item, which an empty combo selects
    // when the first item is added.
    if (selected < count) controllerCombo->setCurrentIndex(selected);
}

void ConfigurationPage::showControllerLabel() {
    // The number shown is 1-based: index 0 reads "Controller 1".
    controllerLabel->setText(controllerCount == 0 ? tr("No Controller")
                                                  : tr("Controller %1").arg(int(controllerIndex) + 1));
    controllerLabel->show();
}

void ConfigurationPage::initImagePaths() {
    // The order must match ImageIndex exactly, since images are loaded by position. The mask comes
    // first, then normal, click and rollover for each mode in button order, then the width
    // reference, then the long button's three faces: 17 paths for ImageCount.
    imagePaths = {
        QStringLiteral(":/Images/Raid_mask.bmp"),        QStringLiteral(":/Images/Raid0_normal.bmp"),
        QStringLiteral(":/Images/Raid0_click.bmp"),      QStringLiteral(":/Images/Raid0_rollover.bmp"),
        QStringLiteral(":/Images/Backup_normal.bmp"),    QStringLiteral(":/Images/Backup_click.bmp"),
        QStringLiteral(":/Images/Backup_rollover.bmp"),  QStringLiteral(":/Images/JBOD_normal.bmp"),
        QStringLiteral(":/Images/JBOD_click.bmp"),       QStringLiteral(":/Images/JBOD_rollover.bmp"),
        QStringLiteral(":/Images/NonRaid_normal.bmp"),   QStringLiteral(":/Images/NonRaid_click.bmp"),
        QStringLiteral(":/Images/NonRaid_rollover.bmp"), QStringLiteral(":/Images/button_normal.bmp"),
        QStringLiteral(":/Images/Lbutton_normal.bmp"),   QStringLiteral(":/Images/Lbutton_click.bmp"),
        QStringLiteral(":/Images/Lbutton_rollover.bmp"),
    };
}

void ConfigurationPage::createModeButtons() {
    initImagePaths();
    // A path that fails to load leaves a null pixmap, so sizes read from it below come out as
    // zero.
    for (int i = 0; i < ImageCount; ++i) images[i].load(imagePaths[i]);

    const int w1 = images[StripeNormal].width();
    const int h1 = images[StripeNormal].height();
    // This centres the stripe face in the 150-wide Configure column that starts at x 10. A face
    // 130 wide gives x = 20.
    const int x = (150 - w1) / 2 + 10;
    // Tooltip names come from RaidLevelNames at these positions rather than at the mode's own
    // index.
    static constexpr int kRaidLevelNameOfMode[kModeCount] = {0, 1, 2, 7};
    for (int m = 0; m < kModeCount; ++m) {
        // The normal face of mode m sits at StripeNormal + 3m, with click and rollover right after
        // it. For m = 2 that is index 7, JbodNormal.
        const int normal = StripeNormal + 3 * m;
        // Buttons are numbered 1 to 4, matching the 1..4 range that the apply step accepts for
        // selectedMode.
        auto* button = new ShapedButton(&images[normal], &images[normal + 1], &images[normal + 2],
                                        &images[ModeMask], m + 1, this);
        // Each button steps down by the stripe face's height plus 1, but is sized by its own face.
        // With h1 = 40, the tops are at 82, 123, 164 and 205.
        button->setGeometry(x, 82 + m * (h1 + 1), images[normal].width(), images[normal].height());
        button->setObjectName(QStringLiteral("modeButton%1").arg(m + 1));
        button->setToolTip(tr("%1").arg(RaidLevelNames[kRaidLevelNameOfMode[m]]));
        button->show();
        modeButtons[m] = button;
    }
    // Each click goes to its mode's own slot in enum order, while the press signal of all four
    // goes to one shared slot.
    connect(modeButtons[0], &QPushButton::clicked, this, &ConfigurationPage::slotSelectRaid0);
    connect(modeButtons[1], &QPushButton::clicked, this, &ConfigurationPage::slotSelectRaid1);
    connect(modeButtons[2], &QPushButton::clicked, this, &ConfigurationPage::slotSelectRaidJBOD);
    connect(modeButtons[3], &QPushButton::clicked, this, &ConfigurationPage::slotSelectNonRaid);
    for (ShapedButton* button : modeButtons)
        connect(button, &ShapedButton::buttonPressed, this, &ConfigurationPage::slotCheckButtonPressed);
}

void ConfigurationPage::createInfoLabels() {
    const int W = background->width();
    const int H = background->height();
    const int w1 = images[StripeNormal].width();
    const int h1 = images[StripeNormal].height();
    const int half = (H - 75) / 2;

    modePicture = new QLabel(this);
    modePicture->setObjectName(QStringLiteral("modePicture"));
    // This centres an h1-tall picture in the Information box. With half = 200 and h1 = 40, the top
    // is 67 + 38 = 105, so the picture spans 105 to 145 in a box spanning 38 to 213.
    modePicture->setGeometry(180, (half - h1 - 25) / 2 + 38, w1, h1);
    modePicture->hide();

    helpLabel = new QLabel(this);
    helpLabel->setObjectName(QStringLiteral("helpLabel"));
    helpLabel->setFont(QFont(QStringLiteral("Verdana"), 8, QFont::Normal));
    helpLabel->setWordWrap(true);
    helpLabel->setTextFormat(Qt::PlainText);
    // The text starts 5 pixels right of the picture and ends at W - 28, just inside the box's
    // right side at W - 26.
    helpLabel->setGeometry(w1 + 185, 43, W - w1 - 213, half - 35);
    helpLabel->hide();
}

void ConfigurationPage::createDiskCharts() {
    // Five columns run from x 180 to 579; the last two are narrow.
    static constexpr int kColumnX[kChartColumns] = {180, 285, 395, 505, 549};
    static constexpr int kColumnWidth[kChartColumns] = {100, 110, 110, 44, 30};
    // The first chart row starts at half + 102, which is 11 pixels under the table's bottom at
    // half + 91. Rows are 40 high and 45 apart.
    const int top = (background->height() - 75) / 2 + 102;
    for (int r = 0; r < kChartRows; ++r)
        for (int c = 0; c < kChartColumns; ++c) {
            auto* chart = new DiskChart(this, kChartBackground);
            // Names are numbered row-major, so row 1, column 0 is diskChart5.
            chart->setObjectName(QStringLiteral("diskChart%1").arg(r * kChartColumns + c));
            chart->setGeometry(kColumnX[c], top + 45 * r, kColumnWidth[c], 40);
            chart->hide();
            diskCharts[r * kChartColumns + c] = chart;
        }
}

// Under the Configure box, left of Apply and Cancel, where the page places
// nothing else.
void ConfigurationPage::createPasswordButton() {
    passwordButton = new SkinButton(this);
    passwordButton->setObjectName(QStringLiteral("changePasswordButton"));
    passwordButton->setFaces(&images[LongButtonNormal], &images[LongButtonClick],
                             &images[LongButtonRollover]);
    passwordButton->setCurrentPixmap(&images[LongButtonNormal]);
    const QSize face = images[LongButtonNormal].size();
    // The button is centred in the same 150-wide left column as the mode buttons. A face 120 wide
    // gives x = 25; the top is at H - 21, one pixel below Apply and Cancel.
    passwordButton->setGeometry(
        QRect(QPoint(10 + (150 - face.width()) / 2, background->height() - 21), face));
    passwordButton->setFont(QFont(QStringLiteral("Verdana"), 9, QFont::Bold));
    passwordButton->setCaption(tr("Change Password"));
    passwordButton->setToolTip(tr("Change the password for the current setup..."));
    // The button and the context-menu action both lead to the same slot.
    connect(passwordButton, &QAbstractButton::clicked, this, &ConfigurationPage::slotChangePassword);
    passwordButton->show();
}
