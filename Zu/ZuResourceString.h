#pragma once
#include "Lum/LumException.h"

// The catalog's own errors. Each class only fixes a type that callers catch by class; the raise
// site passes the message, normally the matching text below.
//
// The refusals a user can understand (a duplicate name, a folder that is not empty, a move
// into its own subtree) are messages, not errors: they are shown as a plain message box and
// never reach the error log. The others are application errors shown in an error box.

LUM_DECLARE_EXCEPTION(EZuErrorAttachNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorDetailNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorDuplicateAddress, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorDuplicateFolderName, ELumMessage);
LUM_DECLARE_EXCEPTION(EZuErrorFolderHasContents, ELumMessage);
LUM_DECLARE_EXCEPTION(EZuErrorFolderHasSubfolders, ELumMessage);
LUM_DECLARE_EXCEPTION(EZuErrorFolderNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorFolderRecursiveMove, ELumMessage);
LUM_DECLARE_EXCEPTION(EZuErrorInvalidSession, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorShortcutNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorSubjectNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorSummaryNotFound, ELumError);
LUM_DECLARE_EXCEPTION(EZuErrorTimerNotFound, ELumError);

inline constexpr char rsZuErrorAttachNotFound[] = "The requested attachment was not found.";
inline constexpr char rsZuErrorDetailNotFound[] = "The message detail record was not found.";
inline constexpr char rsZuErrorDuplicateAddress[] =
    "The address already exists. Each address must be different.";
inline constexpr char rsZuErrorDuplicateFolderName[] =
    "The folder name already exists. Each folder of this type must have a unique name.";
inline constexpr char rsZuErrorFolderHasContents[] =
    "The folder contains messages - it cannot be deleted.";
inline constexpr char rsZuErrorFolderHasSubfolders[] =
    "The folder contains subfolders - it cannot be deleted.";
// Format arguments: the folder id, then the folder's name.
inline constexpr char rsZuErrorFolderNotFound[] =
    "The requested folder was not found (FolderId = %0:d, Name = %1:s).";
inline constexpr char rsZuErrorFolderRecursiveMove[] =
    "A folder cannot be moved to one of its subfolders.";
inline constexpr char rsZuErrorInvalidSession[] = "The current session is no longer valid.";
inline constexpr char rsZuErrorShortcutNotFound[] = "The requested shortcut was not found.";
inline constexpr char rsZuErrorSubjectNotFound[] = "The requested subject was not found.";
// The raise site appends " MessageId: " and the message id.
inline constexpr char rsZuErrorSummaryNotFound[] = "The message summary record was not found.";
inline constexpr char rsZuErrorTimerNotFound[] = "The requested timer was not found.";
