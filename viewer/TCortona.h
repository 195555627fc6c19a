#pragma once
// The scene viewer widget hosted by the main window as Cortona1.
//
// Contract with the shell: writing Scene starts an asynchronous load (also of the
// scene shown already); OnSceneLoaded follows on the GUI thread when it ends, in the
// same turn as the new world replaces the shown one, which keeps running until then.
// OnFrameRateMeasured reports about once a second the frames actually drawn.
// The view is a raster widget: it draws with OpenGL into a framebuffer of a context of its
// own and shows the frame as an image, so the window around it is composed without OpenGL
// and appears before the driver has loaded.
// The remaining properties are the viewer's initial settings; each says what it
// does here, or that it is accepted and ignored.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <QString>

#include "IgnoredProperties.h"

#include <memory>

namespace vistaro::viewer {
class ViewerEngine;
}

class TCortona : public QWidget {
    Q_OBJECT
    // The contract properties.
    Q_PROPERTY(QString Scene READ Scene WRITE setScene)
    Q_PROPERTY(bool Freeze READ Freeze WRITE setFreeze)
    Q_PROPERTY(int NavigationMode READ NavigationMode WRITE setNavigationMode) // stored; the type comes from NavigationType and the world
    // Bits: 0x100 wireframe; 0x200 4x multisampling; 0x8000 the driver's highest
    // sample count (with or without 0x200). 0x20, 0x400 and 0x1000 are stored and
    // ignored: lighting, texturing and transparency sorting are always on.
    Q_PROPERTY(int RendererHints READ RendererHints WRITE setRendererHints)

    // Initial settings (stored with the form).
    Q_PROPERTY(int NavigationBar READ ignoredNavigationBar WRITE setIgnoredNavigationBar) // accepted, ignored: no separate navigation bar
    Q_PROPERTY(int ConsoleMode MEMBER m_consoleMode)               // 0: console opens only on request; else also when a load reports problems
    Q_PROPERTY(bool ShowFps READ ignoredShowFps WRITE setIgnoredShowFps) // accepted, ignored: the shell shows the rate
    Q_PROPERTY(bool showRenderingTime READ ignoredShowRenderingTime WRITE setIgnoredShowRenderingTime) // accepted, ignored
    Q_PROPERTY(bool ShowProgress MEMBER m_showProgress)            // progress bar over the view while loading
    Q_PROPERTY(bool WaitForAllResources READ ignoredWaitForAllResources WRITE setIgnoredWaitForAllResources) // accepted, ignored: the world shows once its textures are decoded
    Q_PROPERTY(QString RendererName READ ignoredRendererName WRITE setIgnoredRendererName) // accepted, ignored: always OpenGL
    Q_PROPERTY(bool Collider MEMBER m_collider)                    // collision for WALK/FLY
    Q_PROPERTY(int ColliderMode READ ignoredColliderMode WRITE setIgnoredColliderMode) // accepted, ignored
    Q_PROPERTY(bool HeadLight MEMBER m_headLight)                  // headlight when NavigationInfo does not say
    Q_PROPERTY(int viewpoint_transition_mode MEMBER m_viewpointTransitionMode) // 0: animated transitions; else jumps
    Q_PROPERTY(bool show_hidden_viewpoints MEMBER m_showHiddenViewpoints) // list viewpoints without description
    Q_PROPERTY(int TravelSpeed MEMBER m_travelSpeed)               // multiplier step for navigation speed (Shift, +/-)
    Q_PROPERTY(QColor BackColor MEMBER m_backColor)                // colour when the world has no Background
    Q_PROPERTY(bool ShowLogo READ ignoredShowLogo WRITE setIgnoredShowLogo) // accepted, ignored: no logo
    Q_PROPERTY(bool ContextMenu MEMBER m_contextMenu)              // right-click menu
    Q_PROPERTY(bool LoadDroppedScene READ ignoredLoadDroppedScene WRITE setIgnoredLoadDroppedScene) // accepted; drops are the shell's
    Q_PROPERTY(int MuteSound READ MuteSound WRITE setMuteSound)    // non-zero: sounds are silent
    Q_PROPERTY(int Appearance READ ignoredAppearance WRITE setIgnoredAppearance) // accepted, ignored
    Q_PROPERTY(int CpuLoading MEMBER m_cpuLoading)                 // percent of the time we may keep the CPU busy drawing
    Q_PROPERTY(int RendererOptimization READ ignoredRendererOptimization WRITE setIgnoredRendererOptimization) // accepted, ignored
    Q_PROPERTY(QString Skin READ ignoredSkin WRITE setIgnoredSkin) // accepted, ignored
    Q_PROPERTY(QString NavigationStyle READ ignoredNavigationStyle WRITE setIgnoredNavigationStyle) // accepted, ignored
    Q_PROPERTY(QString NavigationType MEMBER m_navigationType)     // initial navigation type when the world does not say
    Q_PROPERTY(int InputDevices READ ignoredInputDevices WRITE setIgnoredInputDevices) // accepted, ignored: mouse and keyboard
    Q_PROPERTY(int RendererMaxTextureSize READ ignoredRendererMaxTextureSize WRITE setIgnoredRendererMaxTextureSize) // accepted, ignored: the driver's limit
    Q_PROPERTY(bool OldStyleProtos READ ignoredOldStyleProtos WRITE setIgnoredOldStyleProtos) // accepted, ignored
    Q_PROPERTY(bool PixelBufferAccess READ ignoredPixelBufferAccess WRITE setIgnoredPixelBufferAccess) // accepted, ignored
    Q_PROPERTY(float SoundVolume READ SoundVolume WRITE setSoundVolume) // master gain 0..1; 0, the stored value, means full
    Q_PROPERTY(QColor GradientBackColor READ ignoredGradientBackColor WRITE setIgnoredGradientBackColor) // accepted, ignored
    Q_PROPERTY(int AlphaSortMode READ ignoredAlphaSortMode WRITE setIgnoredAlphaSortMode) // accepted; transparency is always sorted

public:
    explicit TCortona(QWidget *parent = nullptr);
    ~TCortona() override;

    QString Scene() const { return m_scene; }
    void setScene(const QString &scene);
    bool Freeze() const { return m_freeze; }
    void setFreeze(bool freeze);
    int MuteSound() const { return m_muteSound; }
    void setMuteSound(int mute);
    float SoundVolume() const { return m_soundVolume; }
    void setSoundVolume(float volume);
    int NavigationMode() const { return m_navigationMode; }
    void setNavigationMode(int mode);
    int RendererHints() const { return m_rendererHints; }
    void setRendererHints(int hints);

    QColor backColor() const { return m_backColor; }

    // Begins loading a local world before the viewer is created (the program's first
    // argument): the first Scene written with the same text takes that load over.
    static void startEarly(const QString &scene);
    // Begins making the view's OpenGL context as the program starts (the first view takes it).
    static void startContextEarly();

    // A frame drawn now (the world advances as for any frame), overlays included, in device
    // pixels; null without OpenGL.
    QImage grabFramebuffer();
    // The frame the window shows now (the last one drawn), without drawing.
    QImage shownFrame() const;

    // What the view shows, drawn again at `size` device pixels (the view's aspect is
    // kept by the caller) with at least 4x antialiasing; null when nothing can be drawn.
    QImage picture(QSize size);
    // picture() written as PNG; false with the reason.
    bool savePicture(const QString &path, QSize size, QString *error = nullptr);
    int cpuLoading() const { return m_cpuLoading; }

signals:
    void OnSceneLoaded(QObject *ASender, bool Success);
    void OnFrameRateMeasured(QObject *ASender, float fps);
    // A frame the view drew has been handed to the window.
    void frameShown();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void scheduleNextFrame();
    void showContextMenu(const QPoint &at);
    void showConsole();
    void savePictureDialog();

    QString m_scene;
    bool m_freeze = false;
    int m_navigationMode = 3;
    int m_rendererHints = 0x1420;

    int m_consoleMode = 0;
    bool m_showProgress = true;
    bool m_collider = false;
    bool m_headLight = true;
    int m_viewpointTransitionMode = 0;
    bool m_showHiddenViewpoints = false;
    int m_travelSpeed = 2;
    QColor m_backColor{0xC0, 0xDC, 0xC0};
    bool m_contextMenu = true;
    int m_muteSound = 0;
    int m_cpuLoading = 90;
    QString m_navigationType = QStringLiteral("EXAMINE");
    float m_soundVolume = 0.0f;

    // Read and written only through the properties.
    vistaro::viewer::IgnoredProperties m_ignored;
    int ignoredNavigationBar() const { return m_ignored.navigationBar; } void setIgnoredNavigationBar(int v) { m_ignored.navigationBar = v; }
    bool ignoredShowFps() const { return m_ignored.showFps; } void setIgnoredShowFps(bool v) { m_ignored.showFps = v; }
    bool ignoredShowRenderingTime() const { return m_ignored.showRenderingTime; } void setIgnoredShowRenderingTime(bool v) { m_ignored.showRenderingTime = v; }
    bool ignoredWaitForAllResources() const { return m_ignored.waitForAllResources; } void setIgnoredWaitForAllResources(bool v) { m_ignored.waitForAllResources = v; }
    QString ignoredRendererName() const { return m_ignored.rendererName; } void setIgnoredRendererName(const QString &v) { m_ignored.rendererName = v; }
    int ignoredColliderMode() const { return m_ignored.colliderMode; } void setIgnoredColliderMode(int v) { m_ignored.colliderMode = v; }
    bool ignoredShowLogo() const { return m_ignored.showLogo; } void setIgnoredShowLogo(bool v) { m_ignored.showLogo = v; }
    bool ignoredLoadDroppedScene() const { return m_ignored.loadDroppedScene; } void setIgnoredLoadDroppedScene(bool v) { m_ignored.loadDroppedScene = v; }
    int ignoredAppearance() const { return m_ignored.appearance; } void setIgnoredAppearance(int v) { m_ignored.appearance = v; }
    int ignoredRendererOptimization() const { return m_ignored.rendererOptimization; } void setIgnoredRendererOptimization(int v) { m_ignored.rendererOptimization = v; }
    QString ignoredSkin() const { return m_ignored.skin; } void setIgnoredSkin(const QString &v) { m_ignored.skin = v; }
    QString ignoredNavigationStyle() const { return m_ignored.navigationStyle; } void setIgnoredNavigationStyle(const QString &v) { m_ignored.navigationStyle = v; }
    int ignoredInputDevices() const { return m_ignored.inputDevices; } void setIgnoredInputDevices(int v) { m_ignored.inputDevices = v; }
    int ignoredRendererMaxTextureSize() const { return m_ignored.rendererMaxTextureSize; } void setIgnoredRendererMaxTextureSize(int v) { m_ignored.rendererMaxTextureSize = v; }
    bool ignoredOldStyleProtos() const { return m_ignored.oldStyleProtos; } void setIgnoredOldStyleProtos(bool v) { m_ignored.oldStyleProtos = v; }
    bool ignoredPixelBufferAccess() const { return m_ignored.pixelBufferAccess; } void setIgnoredPixelBufferAccess(bool v) { m_ignored.pixelBufferAccess = v; }
    QColor ignoredGradientBackColor() const { return m_ignored.gradientBackColor; } void setIgnoredGradientBackColor(const QColor &v) { m_ignored.gradientBackColor = v; }
    int ignoredAlphaSortMode() const { return m_ignored.alphaSortMode; } void setIgnoredAlphaSortMode(int v) { m_ignored.alphaSortMode = v; }

    struct Private;
    std::unique_ptr<Private> d;
};
