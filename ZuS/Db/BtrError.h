#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>

// Status numbers of record operations and their texts.
//
// Every record operation reports one 32-bit status number, whichever back end produced it:
// an SQLite result code, a Btrieve status, one of the engine's own numbers below or a status
// of the Btrieve engine loader. Numbers 1 to 28 and 100 read as SQLite results in the texts,
// even when Btrieve produced them; the Btrieve names of 1 to 28 exist for the code that tests
// them. The SQLite names (SQLITE_ERROR, SQLITE_BUSY, SQLITE_ROW, ...) are sqlite3.h's own.
// What a number means to the program is decided by the database object's TranslateResult.

// End of data of an SQLite read or cursor: the engine's own number, like 500 to 502 below.
inline constexpr int32_t SQLITE_EOF = 9929;

// Btrieve status numbers (1 to 28 share their numbers with SQLite's result codes) and the
// engine's own 500 to 502.
inline constexpr int32_t BTR_ErrInvalidOperation = 1;
inline constexpr int32_t BTR_ErrIOError = 2;
inline constexpr int32_t BTR_ErrFileNotOpen = 3;
inline constexpr int32_t BTR_ErrKeyValueNotFound = 4;
inline constexpr int32_t BTR_ErrDuplicateKeyValue = 5;
inline constexpr int32_t BTR_ErrInvalidKeyNumber = 6;
inline constexpr int32_t BTR_ErrDifferentKeyNumber = 7;
inline constexpr int32_t BTR_ErrInvalidPositioning = 8;
inline constexpr int32_t BTR_ErrEndOfFile = 9;
inline constexpr int32_t BTR_ErrModifiableKeyValueError = 10;
inline constexpr int32_t BTR_ErrInvalidFilename = 11;
inline constexpr int32_t BTR_ErrFileNotFound = 12;
inline constexpr int32_t BTR_ErrExtendedFileError = 13;
inline constexpr int32_t BTR_ErrPreimageOpenError = 14;
inline constexpr int32_t BTR_ErrPreimageIOError = 15;
inline constexpr int32_t BTR_ErrExpansionError = 16;
inline constexpr int32_t BTR_ErrCloseError = 17;
inline constexpr int32_t BTR_ErrDiskFull = 18;
inline constexpr int32_t BTR_ErrUnrecoverableError = 19;
inline constexpr int32_t BTR_ErrBtrieveNotLoaded = 20;
inline constexpr int32_t BTR_ErrKeyBufferTooShort = 21;
inline constexpr int32_t BTR_ErrDataBufferLength = 22;
inline constexpr int32_t BTR_ErrPositionBlockLength = 23;
inline constexpr int32_t BTR_ErrPageSizeError = 24;
inline constexpr int32_t BTR_ErrCreateIOError = 25;
inline constexpr int32_t BTR_ErrNumberOfKeys = 26;
inline constexpr int32_t BTR_ErrInvalidKeyPosition = 27;
inline constexpr int32_t BTR_ErrInvalidRecordLength = 28;
inline constexpr int32_t BTR_ErrInvalidKeyLength = 29;
inline constexpr int32_t BTR_ErrNotABtrieveFile = 30;
inline constexpr int32_t BTR_ErrFileAlreadyExtended = 31;
inline constexpr int32_t BTR_ErrExtendIOError = 32;
inline constexpr int32_t BTR_ErrInvalidExtensionName = 34;
inline constexpr int32_t BTR_ErrDirectoryError = 35;
inline constexpr int32_t BTR_ErrTransactionError = 36;
inline constexpr int32_t BTR_ErrTransactionIsActive = 37;
inline constexpr int32_t BTR_ErrTransactionControlFileIOError = 38;
inline constexpr int32_t BTR_ErrEndAbortTransactionError = 39;
inline constexpr int32_t BTR_ErrTransactionMaximumFiles = 40;
inline constexpr int32_t BTR_ErrOperationNotAllowed = 41;
inline constexpr int32_t BTR_ErrIncompleteAccelAccess = 42;
inline constexpr int32_t BTR_ErrInvalidDataRecordAddress = 43;
inline constexpr int32_t BTR_ErrSpecifiedKeyPathInvalid = 44;
inline constexpr int32_t BTR_ErrInconsistentKeyFlags = 45;
inline constexpr int32_t BTR_ErrAccessToFileDenied = 46;
inline constexpr int32_t BTR_ErrMaximumOpenFiles = 47;
inline constexpr int32_t BTR_ErrInvalidAlternateSequenceDefinition = 48;
inline constexpr int32_t BTR_ErrKeyTypeError = 49;
inline constexpr int32_t BTR_ErrOwnerAlreadySet = 50;
inline constexpr int32_t BTR_ErrInvalidOwner = 51;
inline constexpr int32_t BTR_ErrErrorWritingCache = 52;
inline constexpr int32_t BTR_ErrInvalidInterface = 53;
inline constexpr int32_t BTR_ErrVariablePageError = 54;
inline constexpr int32_t BTR_ErrAutoincrementError = 55;
inline constexpr int32_t BTR_ErrIncompleteIndex = 56;
inline constexpr int32_t BTR_ErrCompressionBufferTooShort = 58;
inline constexpr int32_t BTR_ErrFileAlreadyExists = 59;
inline constexpr int32_t BTR_ErrRejectCountReached = 60;
inline constexpr int32_t BTR_ErrWorkSpaceTooSmall = 61;
inline constexpr int32_t BTR_ErrInvalidDescriptor = 62;
inline constexpr int32_t BTR_ErrInvalidExtendedInsertBuffer = 63;
inline constexpr int32_t BTR_ErrFilterLimitReached = 64;
inline constexpr int32_t BTR_ErrIncorectFieldOffset = 65;
inline constexpr int32_t BTR_ErrRITooManyDatabases = 66;
inline constexpr int32_t BTR_ErrRICannotOpenDDF = 67;
inline constexpr int32_t BTR_ErrRICascadeTooDeep = 68;
inline constexpr int32_t BTR_ErrRICascadeError = 69;
inline constexpr int32_t BTR_ErrRIViolation = 71;
inline constexpr int32_t BTR_ErrRIReferencedFileCannotOpen = 72;
inline constexpr int32_t BTR_ErrRIOutOfSync = 73;
inline constexpr int32_t BTR_ErrEndTransactionChangedToAbort = 74;
inline constexpr int32_t BTR_ErrRIConflict = 76;
inline constexpr int32_t BTR_ErrCannotLoopInServer = 77;
inline constexpr int32_t BTR_ErrDeadlock = 78;
inline constexpr int32_t BTR_ErrProgrammingError = 79;
inline constexpr int32_t BTR_ErrConflict = 80;
inline constexpr int32_t BTR_ErrLockError = 81;
inline constexpr int32_t BTR_ErrLostPosition = 82;
inline constexpr int32_t BTR_ErrReadOutsideTransaction = 83;
inline constexpr int32_t BTR_ErrRecordLocked = 84;
inline constexpr int32_t BTR_ErrFileLocked = 85;
inline constexpr int32_t BTR_ErrFileTableFull = 86;
inline constexpr int32_t BTR_ErrHandleTableFull = 87;
inline constexpr int32_t BTR_ErrIncompatibleModeError = 88;
inline constexpr int32_t BTR_ErrDeviceTableFull = 90;
inline constexpr int32_t BTR_ErrServerError = 91;
inline constexpr int32_t BTR_ErrTransactionTableFull = 92;
inline constexpr int32_t BTR_ErrIncompatibleLockType = 93;
inline constexpr int32_t BTR_ErrPermissionError = 94;
inline constexpr int32_t BTR_ErrSessionNoLongerValid = 95;
inline constexpr int32_t BTR_ErrCommunicationError = 96;
inline constexpr int32_t BTR_ErrDataMessageTooSmall = 97;
inline constexpr int32_t BTR_ErrInternalTransactionError = 98;
inline constexpr int32_t BTR_ErrNoStackAvailable = 102;
inline constexpr int32_t BTR_ErrOffsetTooBig = 103;
inline constexpr int32_t BTR_ErrLocaleNotFound = 104;
inline constexpr int32_t BTR_ErrCannotCreateWithVAT = 105;
inline constexpr int32_t BTR_ErrCannotGetNextChunk = 106;
inline constexpr int32_t BTR_ErrChunkApiIncompatibleWithFile = 107;
inline constexpr int32_t BTR_ErrNoSystemLocksAvailable = 130;
inline constexpr int32_t BTR_ErrFileFull = 132;
inline constexpr int32_t BTR_InvalidParameters = 160;
inline constexpr int32_t BTR_ErrLockOutsideOfTransaction = 500;
inline constexpr int32_t BTR_ErrInconsistentVLength = 501;
inline constexpr int32_t BTR_ErrTransactionMutexTimeout = 502;
inline constexpr int32_t BTR_ErrLockParameterOutOfRange = 1001;
inline constexpr int32_t BTR_ErrMemoryAllocationError = 1002;
inline constexpr int32_t BTR_ErrMemoryParameterTooSmall = 1003;
inline constexpr int32_t BTR_ErrPageSizeParameterOutOfRange = 1004;
inline constexpr int32_t BTR_ErrInvalidPreimageParameter = 1005;
inline constexpr int32_t BTR_ErrPreimageBufferParameterOutOfRange = 1006;
inline constexpr int32_t BTR_ErrFilesParameterOutOfRange = 1007;
inline constexpr int32_t BTR_ErrInvalidInitParameter = 1008;
inline constexpr int32_t BTR_ErrInvalidTransactionParameter = 1009;
inline constexpr int32_t BTR_ErrACCTransControlFileError = 1010;
inline constexpr int32_t BTR_ErrCompressionBufferParameterOutOfRange = 1011;
inline constexpr int32_t BTR_ErrTaskListFull = 1013;
inline constexpr int32_t BTR_ErrStopWarning = 1014;
inline constexpr int32_t BTR_ErrInvalidPointerParameter1 = 1015;
inline constexpr int32_t BTR_ErrAlreadyInitialized = 1016;
inline constexpr int32_t BTR_ErrCannotFindWBTRVRES = 1017;
inline constexpr int32_t BTR_ErrCommunicationsInterface = 1020;
inline constexpr int32_t BTR_ErrFailedToInitialize = 1021;
inline constexpr int32_t BTR_ErrShuttingDown = 1022;
inline constexpr int32_t BTR_ErrInsufficientMemoryAllocated = 2001;
inline constexpr int32_t BTR_ErrInvalidOption = 2002;
inline constexpr int32_t BTR_ErrNoLocalAccessAllowed = 2003;
inline constexpr int32_t BTR_ErrSPXNotInstalled = 2004;
inline constexpr int32_t BTR_ErrIncorrectSPXVersion = 2005;
inline constexpr int32_t BTR_ErrNoAvailableSPXConnections = 2006;
inline constexpr int32_t BTR_ErrInvalidPointerParameter2 = 2007;
inline constexpr int32_t BTR_ErrLocalEngineNotAccessible = 3012;
inline constexpr int32_t BTR_ErrRouterCannotFindAnEngine = 3014;
inline constexpr int32_t BTR_ErrMicroKernalLoadError = 3020;
inline constexpr int32_t BTR_ErrComponentLoadError = 8020;

// The text of a status number for database-error messages: the row of the status table, or
// "<Error text not available>" for a number without one.
std::string BtrErrorText(int32_t iStatus);

// The text of an SQLite result code for the SQLite adapter's messages, or
// "Unknown SQLite Error Code " followed by the number in double quotes.
std::string SQLiteErrorStr(int32_t iCode);
