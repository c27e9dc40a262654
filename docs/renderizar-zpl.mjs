// Renders one ZPL label file to PNG for the documentation (not a part of the station).
//   node docs/renderizar-zpl.mjs ETIQUETA.zpl SAIDA.png [dpmm]
// Needs the npm package zpl-renderer-js (docs/demo-imagens.sh installs it under build/).
import fs from "node:fs";
import { createRequire } from "node:module";

const [entrada, saida, dpmm = "8"] = process.argv.slice(2);
const require = createRequire(process.env.ZPL_RENDERER_DIR ? process.env.ZPL_RENDERER_DIR + "/" : import.meta.url);
const { ready } = require("zpl-renderer-js");
const { api } = await ready;
const zpl = fs.readFileSync(entrada, "utf8");
const png = await api.zplToBase64Async(zpl, 101.6, 101.6, Number(dpmm));
fs.writeFileSync(saida, Buffer.from(png, "base64"));
console.log(`${saida}`);
