#pragma once
// Where the program keeps the user's files (the contact book, the settings, the calendar notes and the
// files kept beside them). A program whose folder the user may write to (a person's own install, or a
// build folder) keeps them beside itself; one installed where the user can't write (a package under /usr)
// keeps them in the user's data folder, $XDG_DATA_HOME/Telvara (~/.local/share/Telvara by default).
#include <QString>

namespace telvara {

// The rule itself: `xdgDataHome` is used only when it is an absolute path, as the desktop's rules ask.
QString ChooseDataFolder(const QString& programFolder, bool programFolderWritable, const QString& xdgDataHome,
                         const QString& home);

// The rule for this user and this program folder; a data folder that does not exist yet is made, private to
// the user (mode 0700). A folder that can't be made is still returned: the first file written there says why.
QString UserDataFolder(const QString& programFolder);

} // namespace telvara
