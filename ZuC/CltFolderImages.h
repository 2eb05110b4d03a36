#pragma once
#include <cstdint>

// Indexes of the folder pictures in the folder image list (the image form's ImagesFolder and
// its scaled copy). The client folder objects answer these numbers and the image form draws a
// picture at each; both sides must agree, so the numbers live here, free of any widget code.
// An index is a byte; cltImageNone means "no picture".
enum TeCltFolderImage : uint8_t {
  cltImageHotOverlay = 1,  // drawn over a folder's own picture while the folder is hot
  cltImageGroup = 8,
  cltImageNewSince = 9,
  cltImageKept = 10,
  cltImageFlagged = 11,
  cltImageToDo = 12,
  cltImageUnread = 13,
  cltImageImportant = 14,
  cltImageCorresp = 15,
  cltImageBulk = 17,
  cltImageCategoryPublic = 18,
  cltImageCategoryPrivate = 19,
  cltImageDate = 21,
  cltImageAttachMessage = 22,  // also the picture of an extension without an icon of its own
  cltImageSearch = 23,
  cltImageFolder = 24,  // the plain folder
  cltImageDrafts = 25,
  cltImageInbox = 26,  // the folder tree takes the folder with this picture for the Inbox
  cltImageOutbox = 27,
  cltImageSentItems = 28,
  cltImageDeletedItems = 29,  // also the recycled status folder
  cltImageNonMail = 31,
  cltImageQuickFileDefault = 32,
  cltImageBulkSpam = 33,
  cltImageOutlookSpam = 34,  // Outlook spam and excluded folders
  cltImageNoted = 35,
  cltImageNoCategory = 36,
  cltImageAllItems = 37,
  cltImageNotInActive = 38,
  cltImageDoLater = 40,
  cltImageDoLaterFinished = 41,
  cltImageNone = 255,
};

// The number of designed pictures in the folder image list; attachment extensions add more at
// run time.
inline constexpr int32_t C_CltFolderImageCount = 42;
