// Answers message boxes in window tests that run offscreen.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace qv::guitest
{
// Clicks nButton of the next message box that opens (boxes are modal: this runs from the
// box's own event loop); its text goes to *pText.
inline void AnswerNextBox(QMessageBox::StandardButton nButton, QString* pText = nullptr)
{
    auto* pTimer = new QTimer;
    pTimer->setInterval(10);
    QObject::connect(pTimer, &QTimer::timeout,
                     [pTimer, nButton, pText]
                     {
                         auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!pBox)
                             return;
                         if (pText)
                             *pText = pBox->text();
                         pTimer->stop();
                         pTimer->deleteLater();
                         pBox->button(nButton)->click();
                     });
    pTimer->start();
}
} // namespace qv::guitest
