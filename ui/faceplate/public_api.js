// The page global's members.

const PUBLIC_API = Object.freeze({
  mountFaceplate: mountFaceplate,
  formatValue: formatValue,
  parseValue: parseValue,
  accentFor: accentFor,
  injectStyles: injectStyles,
  scopeSkinCss: scopeSkinCss,
  elementFor: elementFor,
  autoDisplays: autoDisplays,
  contrast: contrast,
  BASES: BASES,
});
