#pragma once

#include <QString>
#include <QtGlobal>

// The settings file "KivoUser.ini" (UserSettings knows where): line 1 the server address,
// line 2 the user ID, in CP932, each written with CR LF.
namespace UserFile {

// The message for an incomplete entry: the address first, then the user ID; only emptiness
// is tested. The empty string when both are there.
QString getErrorMessage(const QString& address, const QString& userID);

// An address or a user ID is far shorter; a file with a longer line is not ours.
inline constexpr qsizetype MaxLineBytes = 4 * 1024;

// Reads lines 1 and 2. A line ends at LF or at the end of the file, every CR is dropped,
// missing lines read as empty and anything after line 2 is ignored. A line longer than
// MaxLineBytes (CRs not counted) reads as its head within them, cut between characters; the
// rest is skipped unread into memory. When the file cannot be
// opened for reading (none there, no permission, a folder or anything but a plain file) the outputs
// and error are left untouched; when reading an opened file fails, error gets the text to report
// and the outputs are left untouched.
void GetUserFile(const QString& path, QString& address, QString& userID, QString* error);

// Replaces the file in one step: a failure at any point leaves the previous file as it was.
// An existing file that is write-protected is not replaced. Returns false with the text to
// report.
bool SaveUserFile(const QString& path, const QString& address, const QString& userID,
                  QString* error);

} // namespace UserFile
