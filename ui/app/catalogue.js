// The table of module types, ports and knobs, generated at build time from the code's own tables
// (tools/sulvo-page-catalogue); the page never keeps a second copy.

/** The palette's groups, in the order the palette shows them. The master comes first: a patch is
    silent without it, so it must be in reach without scrolling, even in the smallest editor. */
export const kindTitles = [
  ["fixed", "Output"],
  ["source", "Sources"],
  ["effect", "Effects"],
  ["midi", "MIDI processors"],
  ["controller", "Controllers"],
];

export async function loadCatalogue(url = new URL("../catalogue.json", import.meta.url)) {
  const response = await fetch(url, { cache: "no-store" });
  if (!response.ok)
    throw new Error(`the module catalogue is missing (${response.status})`);
  const catalogue = await response.json();
  if (!catalogue || !Array.isArray(catalogue.modules))
    throw new Error("the module catalogue is malformed");
  return catalogue;
}

/** The knobs a module shows: an effect module's follow its algorithm. */
export function knobsOf(info, module) {
  if (!info)
    return [];
  if (Array.isArray(info.engines) && module) {
    const name = module.type === "duck" ? "duck" : (module.fxEngine || info.defaultEngine);
    const engine = info.engines.find((e) => e.name === name);
    if (engine)
      return engine.params;
  }
  return info.params || [];
}
