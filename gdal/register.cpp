// The plugin's entry point: GDAL calls GDALRegister_PAVOCALS when it loads gdal_PAVOCALS.so
// from its plugin folder or GDAL_DRIVER_PATH.
#include "gdal_priv.h"
#include "host_output.h"
#include "pavocals_create.h"
#include "pavocals_dataset.h"

extern "C" CPL_DLL void GDALRegister_PAVOCALS();

void GDALRegister_PAVOCALS()
{
    using namespace pavogdal;
    if (!GDAL_CHECK_VERSION(DRIVER_NAME)) return;
    if (GDALGetDriverByName(DRIVER_NAME) != nullptr) return;
    // Written files take the mode the umask leaves, as files GDAL creates itself do. Read here,
    // as GDAL registers its drivers, before a program's threads of its own are likely to run.
    pavohost::noteCreationMode();

    auto *driver = new GDALDriver();
    driver->SetDescription(DRIVER_NAME);
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME,
                            "CALS Type 1, CALS Type 2 (tiled ODA/ODIF) and tiled G4 (pavocals)");
    // Only tg4: with "cal" too, gdal_translate would pick this driver over GDAL's CALS for a
    // .cal output, and scripts that write Type 1 that way would start writing Type 2.
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "tg4");
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, creationOptions().c_str());
    driver->pfnIdentify = identifyPavocals;
    driver->pfnOpen = openPavocals;
    driver->pfnCreateCopy = createCopyPavocals;
    GetGDALDriverManager()->RegisterDriver(driver);
}
