#pragma once
#include <cstdint>
#include <vector>

class QWidget;

// What the docking manager asks of a content's window side. A content (folder view, message
// list, reading pane) that has a widget implements ICltContentWidget; the docking control that
// hosts the content shows that widget, or an empty placeholder for a content without one.
class ICltContentWidget {
 public:
  virtual ~ICltContentWidget() = default;
  // The content's frame; owned by the content, re-parented into its docking control.
  virtual QWidget* ContentWidget() = 0;
};

// The message list's column header as the layout files keep it: an opaque byte block that the
// list writes and reads back. A list without it gives an empty block.
class ICltColumnHeaderState {
 public:
  virtual ~ICltColumnHeaderState() = default;
  virtual std::vector<uint8_t> SaveColumnHeader() = 0;
  // False when the bytes are not a header of this list (the header stays as it was).
  virtual bool LoadColumnHeader(const std::vector<uint8_t>& Bytes) = 0;
  // After a header was loaded: the conversation column follows the conversation view and the
  // columns are fitted again.
  virtual void ColumnHeaderLoaded() {}
};
