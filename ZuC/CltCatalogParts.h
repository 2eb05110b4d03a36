#pragma once

// Connects the catalog's open and close (TCltCatalog) and the program's start-up and shut-down
// (TCltManager) to the store event queue and its thread (TCltMapiEvents): the catalog
// subscribes, enables, disables and unsubscribes the store notifications and waits while an
// event is being processed; the start-up starts the event thread after the first show and the
// shut-down ends it. The program calls it once its engine is initialised;
// CltUnregisterCatalogParts removes the connections again.
void CltRegisterCatalogParts();
void CltUnregisterCatalogParts();
