// Placeholder until the asset table generator lands: an empty translation unit.
import { writeFileSync } from 'node:fs';
writeFileSync(process.argv[3], '// no assets embedded yet\n');
