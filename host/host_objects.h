// The container objects the engine hands to the rendering control: the client site (every
// container interface of the control in one record), the browser event sink and the storage.
// Each lives as long as its engine instance, whatever its reference count.
#pragma once

#include "com_ole.h"
#include "velloc_instance.h"

extern "C" {

// ---- Client site --------------------------------------------------------------------------------
HRESULT ClientSite_Create(ClientSiteStruct** site);
HRESULT ClientSite_Destroy(ClientSiteStruct** site);
HRESULT ClientSite_SetEngine(ClientSiteStruct* site, VellocStruct* velloc);
// E_FAIL when the stored engine is not a live instance.
HRESULT ClientSite_GetEngine(ClientSiteStruct* site, VellocStruct** velloc);
// The site's IOleClientSite, without a reference added.
HRESULT ClientSite_GetOleClientSite(ClientSiteStruct* site, IOleClientSite** clientSite);

// ---- Event sink ---------------------------------------------------------------------------------
HRESULT Events_Create(EventsStruct** events);
HRESULT Events_Destroy(EventsStruct** events);
HRESULT Events_SetEngine(EventsStruct* events, VellocStruct* velloc);
HRESULT Events_GetEngine(EventsStruct* events, VellocStruct** velloc);
// Before each job: forgets the top browser, completion and meta waits.
HRESULT Events_Reset(EventsStruct* events);
// The sink's IDispatch, without a reference added.
HRESULT Events_GetDispatch(EventsStruct* events, IDispatch** dispatch);

// ---- Storage ------------------------------------------------------------------------------------
HRESULT Storage_Create(StorageStruct** storage);
HRESULT Storage_Destroy(StorageStruct** storage);
HRESULT Storage_GetStorage(StorageStruct* storage, IStorage** istorage);

}  // extern "C"
