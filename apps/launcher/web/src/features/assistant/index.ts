export { AiTab } from "./AiTab";
