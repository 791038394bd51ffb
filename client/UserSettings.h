#pragma once

#include <QString>

// Where this user's KivoUser.ini lives. A program folder the user may write to (a build tree,
// a copy in the user's own folder) keeps the file beside the program and nothing else. A
// system install keeps a file per user in the user's configuration folder; a file an
// administrator put beside the program is read as the default until the user saves one.
class UserSettings {
public:
    UserSettings(const QString& programFolder, const QString& configFolder);
    // The running program's folder and "Kivo" in the user's configuration folder
    // (~/.config/Kivo unless XDG_CONFIG_HOME says otherwise).
    static UserSettings forThisUser();

    QString readPath() const;
    QString writePath() const;
    // The file whose values the dialogs show now: the one read when it exists, else the one
    // saving will create.
    QString pathInUse() const;
    // Kivo.conf, the client's other choices, kept wherever KivoUser.ini is written.
    QString optionsPath() const;

    // SaveUserFile at writePath(), creating the configuration folder first when needed.
    bool save(const QString& address, const QString& userID, QString* error) const;

private:
    bool keepsBesideProgram() const;
    QString programFile() const;
    QString userFile() const;

    QString m_programFolder;
    QString m_configFolder;
};
