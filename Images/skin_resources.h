// The skin bundle under ":/Images/". It registers itself during static
// initialisation; calling this again changes nothing.
#pragma once

void registerSkinResources();
