// One dictionary, merged from one file per area.
import { areaFiles, mergeAreas, type Dict } from '../merge';

export const files = areaFiles(import.meta.glob<{ default: Dict }>(['./*.ts', '!./index.ts'], { eager: true }));
export default mergeAreas(files);
