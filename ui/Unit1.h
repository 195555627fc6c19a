#pragma once
// The main window: the folder browser on the left, the viewer with its toolbar on the
// right, the status bar below. The form's layout lives in Unit1.ui.
#include "ui_Unit1.h"

#include "FpsStats.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <QWidget>

class HandoffSource;
class HandoffWndProc;
class QLabel;
class QMimeData;
class QTimer;

struct StartupOptions {
    bool hasArgument = false;
    QString firstArgument;   // as typed
    HandoffSource *handoff = nullptr; // null: no hand-off channel (tests)
    QString appDir;          // empty: the executable's folder
};

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(const StartupOptions &options, QWidget *parent = nullptr);
    ~TForm1() override;

    QLabel *statusPanel(int index) const { return m_panels[index]; }
    QTimer *Timer1 = nullptr;

    // Side-panel handlers.
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void ListBox1Click();

    // Viewer commands.
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton6Click();
    void Action1Execute();
    void Action2Execute();

    // Viewer events and the timer.
    void Cortona1SceneLoaded(QObject *ASender, bool Success);
    void Cortona1FrameRateMeasured(QObject *ASender, float fps);
    void Timer1Timer();

    // Drops onto the viewer (and the scene list): the first file, when it exists.
    void WMDropFiles(const QMimeData *data);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate(const StartupOptions &options);
    void FormDestroy();
    void setNormalMode();
    void setViewerOnlyMode();

    QLabel *m_panels[4] = {};
    QObject *m_cortonaWindowProc = nullptr;   // drop filter in front of the viewer
    HandoffWndProc *m_handoffWndProc = nullptr;
    HandoffSource *m_handoff = nullptr;
};

// Process-wide state.
extern TForm1 *Form1;
extern QString AppDir;
extern QString CurrentDir;
extern vistaro::FpsStats FpsStats;
extern double SceneLoadTime;

// Gives a path or URL from outside the scene list to the viewer and moves the folder
// browser to it.
void OpenScene(const QString &path);

// Window placement and side-panel width, kept in Vistaro.ini beside the executable.
void LoadWindowSettings(TForm1 &form);
void SaveWindowSettings(TForm1 &form);
// Stored placement moved and shrunk to lie within a screen's free area (unchanged when the
// area is empty).
QRect KeptOnScreen(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, const QRect &area);
