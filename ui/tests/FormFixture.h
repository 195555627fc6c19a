#pragma once
// A main window on a private settings folder, plus helpers to answer modal boxes.
#include "Unit1.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

struct FormFixture : testing::Test {
    QTemporaryDir appDir;
    std::unique_ptr<TForm1> form;
    bool needsActiveWindow = false; // such tests run alone: the display has one focus

    StartupOptions options() const
    {
        StartupOptions o;
        o.appDir = appDir.path() + QLatin1Char('/');
        return o;
    }
    void create(StartupOptions o)
    {
        form = std::make_unique<TForm1>(o);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 30000));
        if (needsActiveWindow) {
            // Window shortcuts (F5, Ctrl+R) need the window to be the active one.
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
        }
    }
    void create() { create(options()); }

    QString settingsPath() const { return appDir.path() + QStringLiteral("/Vistaro.ini"); }
};

// Runs `trigger`, which is expected to open a modal box; returns the box's text (empty
// when none appeared) and closes it.
inline QString TextOfModalBox(const std::function<void()> &trigger, QString *caption = nullptr)
{
    QString text;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            if (caption)
                *caption = box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    poll.start();
    trigger();
    poll.stop();
    return text;
}

inline QStringList ItemsOf(const QListWidget *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}
