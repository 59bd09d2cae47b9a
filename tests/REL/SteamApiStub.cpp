// Stands in for the Steam client library: its presence alone marks a Steam build.
extern "C" __declspec(dllexport) int SteamApiStubLoaded()
{
	return 1;
}
