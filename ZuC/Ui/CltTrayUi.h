#pragma once
#include <memory>
#include <string>

class QWidget;

// The desktop side of the new-mail alerts: the icon (a TLumTrayIcon with the tray images and
// the manager's menu), the pop-up (TCltTrayPopup), the delay timer (a Qt timer) and the
// sounds (Qt Multimedia). On a desktop without a notification area the icon is never added
// and the alerts go on without it: no error is raised and the pop-up and sounds still work.
//
// InitializeCltTrayUi registers them with TCltTrayManager; FinalizeCltTrayUi removes them.
void InitializeCltTrayUi();
void FinalizeCltTrayUi();

// Plays a wave file without waiting; a missing or unreadable file plays nothing.
void CltTrayPlaySoundFile(const std::string& FileName);
