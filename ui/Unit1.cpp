#include "Unit1.h"

#include "ElapsedText.h"
#include "ErrorBox.h"
#include "Format.h"
#include "HandoffWndProc.h"
#include "OpenScene.h"
#include "Drops.h"
#include "RendererHints.h"
#include "SceneListing.h"
#include "SceneText.h"
#include "StatusPanels.h"
#include "ViewerTrace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <array>

TForm1 *Form1 = nullptr;
QString AppDir;
QString CurrentDir;
vistaro::FpsStats FpsStats;
double SceneLoadTime = 0.0;

namespace {

// In front of the viewer's own event handling: takes file drops, passes everything else on.
class CortonaWindowProc : public QObject {
public:
    explicit CortonaWindowProc(TForm1 *form) : QObject(form), m_form(form) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *e = static_cast<QDragMoveEvent *>(event);
            if (!e->mimeData()->hasUrls())
                return false;
            e->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            if (!e->mimeData()->hasUrls())
                return false;
            e->acceptProposedAction();
            m_form->WMDropFiles(e->mimeData());
            return true;
        }
        default:
            return false;
        }
    }

private:
    TForm1 *m_form;
};

QString ExecutableFolder()
{
    // applicationFilePath() resolves /proc/self/exe on Linux.
    QString dir = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

} // namespace

static void InitResources()
{
    // The glyphs live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(vistaro);
}

TForm1::TForm1(const StartupOptions &options, QWidget *parent) : QWidget(parent)
{
    InitResources();
    setupUi(this);
    Form1 = this;
    move(265, 111); // the designed placement, before the settings file applies
    setWindowIcon(QIcon(QStringLiteral(":/icons/vistaro-32.png")));
    // The layout's fixed widths (status panels, side panel) are sized for an 11-pixel font.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    Splitter1->setControls(Panel1, Panel3);
    Splitter2->setControls(Panel2, ListBox1);
    Panel1->setFixedWidth(185);
    Panel2->setFixedHeight(248);
    ToolButton5->setDefaultAction(Action1);
    addAction(Action1);
    addAction(Action2);
    ListBox1->setDragEnabled(true);
    ListBox1->setDragDropMode(QAbstractItemView::DragOnly);

    // Status bar: three fixed panels, the last one stretched to the bar's end.
    std::array<int, 3> widths{};
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(StatusBar1);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (i == 0) {
            // A framed label indents its text by half an 'x' on each side.
            const QFontMetrics fm = label->fontMetrics();
            widths = StatusPanelWidths(fm, 2 * label->frameWidth() + fm.horizontalAdvance(QLatin1Char('x')) + 2);
        }
        if (i < 3) {
            label->setFixedWidth(widths[i]);
            StatusBar1->addWidget(label);
        } else {
            label->setMinimumWidth(0);
            StatusBar1->addWidget(label, 1);
        }
        m_panels[i] = label;
    }

    connect(DriveComboBox1, &TDriveComboBox::OnChange, this, [this] { Guarded([this] { DriveComboBox1Change(); }, this); });
    connect(DirectoryListBox1, &TDirectoryListBox::OnChange, this, [this] { Guarded([this] { DirectoryListBox1Change(); }, this); });
    connect(ListBox1, &TListBox::OnClick, this, [this] { Guarded([this] { ListBox1Click(); }, this); });
    connect(ToolButton1, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton1Click(); }, this); });
    connect(ToolButton2, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton2Click(); }, this); });
    connect(ToolButton6, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton6Click(); }, this); });
    connect(Action1, &QAction::triggered, this, [this] { Guarded([this] { Action1Execute(); }, this); });
    connect(Action2, &QAction::triggered, this, [this] { Guarded([this] { Action2Execute(); }, this); });
    connect(Cortona1, &TCortona::OnSceneLoaded, this, [this](QObject *s, bool ok) { Guarded([&] { Cortona1SceneLoaded(s, ok); }, this); });
    connect(Cortona1, &TCortona::OnFrameRateMeasured, this, [this](QObject *s, float fps) { Guarded([&] { Cortona1FrameRateMeasured(s, fps); }, this); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }, this); });
    Timer1->start();

    // An error in one creation step skips the rest; the window runs with what was done.
    Guarded([&] { FormCreate(options); }, this);
}

TForm1::~TForm1()
{
    Guarded([this] { FormDestroy(); }, this);
    // Whatever the destruction skipped, no hand-off may be posted to a window that is gone.
    if (m_handoff)
        m_handoff->deliverTo(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate(const StartupOptions &options)
{
    // 1. The folder the settings file lives in.
    AppDir = options.appDir.isEmpty() ? ExecutableFolder() : options.appDir;
    if (!AppDir.endsWith(QLatin1Char('/')))
        AppDir += QLatin1Char('/');

    // 2-3. The hand-off: its event type, and the filter in front of this window.
    if (HandoffMessage == 0)
        HandoffMessage = QEvent::registerEventType();
    m_handoffWndProc = new HandoffWndProc(this, [this](const QString &text) {
        Guarded([&] { OpenScene(text); }, this);
    });
    installEventFilter(m_handoffWndProc);
    // What arrived while the window was being built is delivered once it runs.
    m_handoff = options.handoff;
    if (m_handoff)
        m_handoff->deliverTo(this);

    // 4-5. Drops on the viewer, through the filter in front of it.
    Cortona1->setAcceptDrops(true);
    m_cortonaWindowProc = new CortonaWindowProc(this);
    Cortona1->installEventFilter(m_cortonaWindowProc);

    // 6. Drops on the scene list open the same way.
    ListBox1->setAcceptDrops(true);
    ListBox1->viewport()->installEventFilter(m_cortonaWindowProc);

    // 7. Placement and side panel.
    LoadWindowSettings(*this);

    // 8.
    Cortona1->setNavigationMode(3);

    // 9.
    if (options.hasArgument)
        OpenScene(options.firstArgument);

    // 10.
    DirectoryListBox1Change();
}

void TForm1::FormDestroy()
{
    SaveWindowSettings(*this);
    if (m_cortonaWindowProc)
        Cortona1->removeEventFilter(m_cortonaWindowProc);
    Cortona1->setAcceptDrops(false);
    if (m_handoffWndProc)
        removeEventFilter(m_handoffWndProc);
}

void TForm1::setNormalMode()
{
    Panel1->show();
    Panel4->show();
}

void TForm1::setViewerOnlyMode()
{
    Panel1->hide();
    Panel4->hide();
}

void TForm1::changeEvent(QEvent *event)
{
    // Whatever asked for it (title bar, buttons, window manager), maximised means
    // viewer-only and normal means the full window; minimising changes nothing.
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates s = windowState();
        if (s & Qt::WindowMaximized)
            setViewerOnlyMode();
        else if (!(s & Qt::WindowMinimized))
            setNormalMode();
    }
    QWidget::changeEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (isMaximized())
        event->ignore();
    // The placement stored on exit is always that of the normal window.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    setNormalMode();
}

void TForm1::DriveComboBox1Change()
{
    DirectoryListBox1->setDrive(DriveComboBox1->drive());
}

void TForm1::DirectoryListBox1Change()
{
    ListBox1->clear();
    CurrentDir = DirectoryListBox1->directory();
    if (!CurrentDir.endsWith(QLatin1Char('/')))
        CurrentDir += QLatin1Char('/');
    ListBox1->addItems(ListScenes(CurrentDir));
}

void TForm1::ListBox1Click()
{
    const QString entry = ListBox1->itemText(ListBox1->itemIndex());
    Cortona1->setScene(CurrentDir + entry);
}

void TForm1::WMDropFiles(const QMimeData *data)
{
    if (const auto file = DroppedFile(data))
        Guarded([&] { OpenScene(*file); }, this);
}

void TForm1::ToolButton1Click()
{
    Cortona1->setFreeze(ToolButton1->isChecked());
}

namespace {
vistaro::FunctionHintsAccess HintsOf(TCortona *viewer)
{
    return vistaro::FunctionHintsAccess([viewer] { return std::int32_t(viewer->RendererHints()); },
                                        [viewer](std::int32_t v) { viewer->setRendererHints(v); });
}
} // namespace

void TForm1::ToolButton2Click()
{
    auto access = HintsOf(Cortona1);
    vistaro::ToggleAntialiasing(access);
}

void TForm1::ToolButton6Click()
{
    auto access = HintsOf(Cortona1);
    vistaro::ToggleWireframe(access);
}

void TForm1::Action1Execute()
{
    ToolButton1->setChecked(false); // does not raise the click
    ToolButton1Click();
    OpenScene(Cortona1->Scene());
}

void TForm1::Action2Execute()
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vistaro"),
                    vistaro::RendererHintsText(Cortona1->RendererHints()), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("RendererHintsBox"));
    // Centred on the screen rather than on the window.
    box.adjustSize();
    if (QScreen *screen = this->screen())
        box.move(screen->geometry().center() - box.rect().center());
    box.exec();
}

void TForm1::Cortona1SceneLoaded(QObject *, bool)
{
    vistaro::ResetFpsStats(FpsStats);
    setWindowTitle(QStringLiteral("Vistaro - ") + RemoveFileScheme(Cortona1->Scene()));
    vistaro::viewer::trace(QStringLiteral("caption ") + windowTitle());
    SceneLoadTime = vistaro::LocalTimeOfDay();
}

void TForm1::Cortona1FrameRateMeasured(QObject *, float fps)
{
    const vistaro::FpsReadout r = vistaro::AddFpsMeasurement(FpsStats, fps);
    m_panels[0]->setText(vistaro::FpsCurrentText(r));
    m_panels[1]->setText(vistaro::FpsAverageText(r));
    m_panels[2]->setText(vistaro::FpsTenAverageText(r));
}

void TForm1::Timer1Timer()
{
    m_panels[3]->setText(vistaro::ElapsedText(vistaro::LocalTimeOfDay(), SceneLoadTime));
}

void OpenScene(const QString &path)
{
    OpenSceneIn(*Form1->Cortona1, *Form1->DriveComboBox1, *Form1->DirectoryListBox1, path);
}
