#pragma once

#include "window/form1.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// An environment whose home, settings, site settings and state are all in `dir`: what the
// program keeps besides the password stays in the test's folder, and nothing of the user's own
// settings reaches it.
inline QProcessEnvironment homeIn(const QTemporaryDir &dir)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("site")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    return environment;
}

// The program's main window, once the run under test has made it; null before.
inline Form1 *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<Form1 *>(widget))
            return form;
    return nullptr;
}
