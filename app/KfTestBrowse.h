#pragma once
#include <QString>

#include <functional>

class QTreeView;
class QWidget;

// The message list's tree in Window: the visible tree inside the list's frame; nullptr when
// none is shown. The test hooks find the list through it.
QTreeView* KfTestListTree(QWidget* Window);

// The test hook KEPFIND_TEST_BROWSE=<folder caption>: browses the window as a person would
// once the first synchronisation has completed, through the widgets themselves: the folder
// whose caption starts with that text is made current in the folder pane, then the message
// list's first row. Then the report (KEPFIND_TEST_BROWSE_REPORT=<file>, UTF-8) receives what
// the window shows: the list's caption, its rows (cells joined by " | "), and the reading
// pane's header fields and body text, the window's size, the folder panes' sizes and current
// folders and the central splitter's sizes; a folder that is not found is said in the report.
// Done runs after the report is written.
void KfTestBrowse(QWidget* Window, const QString& FolderCaption, const QString& ReportFile,
                  std::function<void()> Done);

// The same report of the window as it stands, without browsing.
void KfTestReport(QWidget* Window, const QString& ReportFile);

// Moves the separator between the folder pane and the list so that the pane is Width pixels
// wide, as a person drags it.
void KfTestDragFolderPane(QWidget* Window, int Width);
