/*
 * Registers the compiled hvskin resource bundle with Qt's resource system.
 */
#include "Images/skin_resources.h"

#include <QtCore/qglobal.h>

void registerSkinResources() { Q_INIT_RESOURCE(hvskin); }
