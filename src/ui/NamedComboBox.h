#pragma once
// A list box named for assistive technology by what it is for, with its current choice as its value. The toolkit's
// own list box on Linux gives its current choice as its name and leaves the name to the label's relation, which not
// every reader follows.
#include <QString>

class QComboBox;

namespace telvara {

// Names `box` `name` and its open list `listName`; call before anything asks for the box's accessible interface.
void NameForReaders(QComboBox* box, const QString& name, const QString& listName);

} // namespace telvara
